#pragma once
// A signed 32-bit decimal as outside records write years: an optional "+" or "-", then
// ASCII digits only, within range.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace search::scholar_search {

inline std::optional<std::int32_t> read_i32_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty() || text.front() == '+' || text == "-") return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace search::scholar_search
