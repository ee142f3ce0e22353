#pragma once
// Texts written in UTF-16 and UTF-32 of either byte order, without a byte-order mark.
#include <string>

namespace encoded_text {

inline std::string utf16(const std::u16string& text, bool big_endian) {
  std::string out;
  for (char16_t c : text) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

inline std::string utf32(const std::u32string& text, bool big_endian) {
  std::string out;
  for (char32_t c : text)
    for (int i = 0; i < 4; ++i) out += static_cast<char>(c >> (8 * (big_endian ? 3 - i : i)));
  return out;
}

}  // namespace encoded_text
