#pragma once
// Reading a stream only to learn how far it inflates, without keeping its bytes.

#include <cstddef>
#include <vector>

class Stream;

namespace libfendrel::pdf {

// Reads up to `limit` bytes of the stream from its start; how many there were. With
// `kept` given, the bytes read are kept there as long as they are no more than
// `keep_limit` (else it is left empty).
std::size_t read_through(Stream& str, std::size_t limit, std::vector<char>* kept = nullptr,
                         std::size_t keep_limit = 0);

}  // namespace libfendrel::pdf
