#pragma once
// Reading a stream only to learn how far it inflates, without keeping its bytes.

#include <cstddef>
#include <optional>
#include <vector>

class Stream;

namespace libfendrel::pdf {

// Reads up to `limit` bytes of the stream from its start; how many there were. With
// `kept` given, the bytes read are kept there as long as they are no more than
// `keep_limit` (else it is left empty).
std::size_t read_through(Stream& str, std::size_t limit, std::vector<char>* kept = nullptr,
                         std::size_t keep_limit = 0);

// The stream's whole data where it is deflated in the document's own bytes, which zlib
// inflates several times faster than the reading library decodes them, and inflates to
// no more than `limit` bytes; nothing otherwise (nor for damaged data, which that
// library reads its own way). The bytes are written into `into`, whose room is reused.
std::optional<std::vector<char>> inflated_whole(Stream& str, std::size_t limit, std::vector<char> into = {});

}  // namespace libfendrel::pdf
