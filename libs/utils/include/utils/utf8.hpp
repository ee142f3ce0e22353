#pragma once
// Small UTF-8 helpers shared by the text utilities.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utils::utf8 {

// Byte offset of the first invalid sequence, or nothing when the text is valid UTF-8.
std::optional<std::size_t> find_invalid(std::string_view bytes);

// The bytes read as UTF-8, each maximal ill-formed subpart replaced by U+FFFD
// (the WHATWG decoder's rule).
std::string lossy(std::string_view bytes);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `chars` characters of valid UTF-8 text (all of it when shorter).
std::string_view prefix(std::string_view text, std::size_t chars);

// True when the text holds nothing but Unicode White_Space characters (or nothing).
bool is_blank(std::string_view text);

// The text without its leading and trailing Unicode White_Space characters.
std::string_view trim(std::string_view text);

}  // namespace utils::utf8

namespace utils::utf8 {

// Code points of the text (invalid sequences become U+FFFD), and back.
std::u32string to_u32(std::string_view text);
std::string from_u32(std::u32string_view text);
// Appends one code point (U+FFFD for a surrogate or one beyond U+10FFFF).
void append_code_point(std::string& out, char32_t c);

}  // namespace utils::utf8
