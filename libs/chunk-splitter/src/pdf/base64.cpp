/*
 * Decodes base64 four symbols at a time through a table computed at compile time, and stops at the
 * first malformed group with an error giving its position. Empty input decodes to an empty string.
 */
#include "pdf/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace chunk_splitter::pdf_chunker {
namespace {

// Covers all 256 byte values, so lookup needs no range check; -1 marks bytes outside the alphabet.
constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

tl::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return tl::make_unexpected(fmt::format("Invalid input length {}", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    std::size_t pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      // Padding may fill only the last two places of the final group.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // A symbol after padding is refused, as in "QQ=A".
      if (pad > 0 || kTable[c] < 0) return tl::make_unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i + k));
      v[k] = kTable[c];
    }
    std::uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits that padding leaves unused must be zero, so each output has one spelling: "QQ==" gives
    // "A", while "QR==" leaves 0x1000 set and fails.
    if ((pad == 1 && (bits & 0xFF) != 0) || (pad == 2 && (bits & 0xFFFF) != 0))
      return tl::make_unexpected(fmt::format("Invalid last symbol, offset {}.", i + 3 - pad));
    out.push_back(static_cast<char>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

}  // namespace chunk_splitter::pdf_chunker
