#pragma once
// Conversions of texts to numbers with fixed error texts: the configuration reports them
// for its variables, and the API for decimal ids in paths, queries and bodies.
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace conf::parse {

inline constexpr const char* kEmptyInt = "cannot parse integer from empty string";
inline constexpr const char* kInvalidDigit = "invalid digit found in string";
inline constexpr const char* kTooLarge = "number too large to fit in target type";
inline constexpr const char* kTooSmall = "number too small to fit in target type";
inline constexpr const char* kEmptyFloat = "cannot parse float from empty string";
inline constexpr const char* kInvalidFloat = "invalid float literal";

// Unsigned decimal with an optional "+", at most `max`.
tl::expected<std::uint64_t, std::string> unsigned_number(std::string_view text, std::uint64_t max);
// Optional "+" or "-", then ASCII digits only, within the signed 64-bit range.
tl::expected<std::int64_t, std::string> signed_number(std::string_view text);
tl::expected<float, std::string> decimal(std::string_view text);

}  // namespace conf::parse
