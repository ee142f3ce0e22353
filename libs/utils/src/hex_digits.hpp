#pragma once
// Bytes as lower-case hexadecimal digits, two a byte, as every digest is shown.
#include <cstddef>
#include <string>

namespace utils {

inline std::string hex_digits(const unsigned char* bytes, std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace utils
