#include "conf/value_parsers.hpp"

#include <cctype>
#include <cstdlib>
#include <limits>

namespace conf::parse {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Digits are consumed left to right: the first fault met (bad digit or overflow) is
// the one reported, so "99999999999999999999x" overflows before it sees the "x".
template <bool Negative>
tl::expected<std::uint64_t, std::string> accumulate(std::string_view digits, std::uint64_t limit) {
  if (digits.empty()) return tl::unexpected(std::string(kInvalidDigit));
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return tl::unexpected(std::string(kInvalidDigit));
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - d) / 10) return tl::unexpected(std::string(Negative ? kTooSmall : kTooLarge));
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

tl::expected<std::uint64_t, std::string> unsigned_number(std::string_view text, std::uint64_t max) {
  if (text.empty()) return tl::unexpected(std::string(kEmptyInt));
  if (text.front() == '+') text.remove_prefix(1);
  return accumulate<false>(text, max);
}

tl::expected<std::int64_t, std::string> signed_number(std::string_view text) {
  if (text.empty()) return tl::unexpected(std::string(kEmptyInt));
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    auto magnitude = accumulate<true>(text, kMax + 1);
    if (!magnitude) return tl::unexpected(magnitude.error());
    return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*magnitude);
  }
  auto magnitude = accumulate<false>(text, kMax);
  if (!magnitude) return tl::unexpected(magnitude.error());
  return static_cast<std::int64_t>(*magnitude);
}

tl::expected<float, std::string> decimal(std::string_view text) {
  if (text.empty()) return tl::unexpected(std::string(kEmptyFloat));
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  const bool special = iequals(body, "inf") || iequals(body, "infinity") || iequals(body, "nan");
  if (!special) {
    // digits [ "." digits ] [ ("e"|"E") [sign] digits ], with at least one mantissa digit
    size_t i = 0, mantissa_digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return tl::unexpected(std::string(kInvalidFloat));
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      size_t exponent_digits = 0;
      while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exponent_digits;
      if (exponent_digits == 0) return tl::unexpected(std::string(kInvalidFloat));
    }
    if (i != body.size()) return tl::unexpected(std::string(kInvalidFloat));
  }
  // strtof rounds once, straight to the nearest float.
  const std::string copy(text);
  return std::strtof(copy.c_str(), nullptr);
}

}  // namespace conf::parse
