#pragma once
// Reading a stream only to learn how far it inflates, without keeping its bytes.

#include <cstddef>

class Stream;

namespace libfendrel::pdf {

// Reads up to `limit` bytes of the stream from its start; how many there were.
std::size_t read_through(Stream& str, std::size_t limit);

}  // namespace libfendrel::pdf
