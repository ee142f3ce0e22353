#pragma once
// UTF-8 decoding and the few Unicode properties the tokenizers need (through ICU).
#include <optional>
#include <string>
#include <string_view>

namespace sparse_emb::unicode {

// Code points of a UTF-8 text; nothing when the bytes are not valid UTF-8.
std::optional<std::u32string> decode(std::string_view text);
std::string encode(std::u32string_view text);
void append(std::string& out, char32_t c);

bool is_white_space(char32_t c);      // Unicode White_Space
bool is_control(char32_t c);          // Cc, Cf, Cn, Co (not tab, line feed, carriage return)
bool is_punctuation(char32_t c);      // general category P*
bool is_nonspacing_mark(char32_t c);  // Mn
// Canonical decomposition (NFD).
std::u32string nfd(std::u32string_view text);
// Full Unicode lower-case mapping.
std::u32string to_lower(std::u32string_view text);
std::string to_lower(std::string_view utf8);

}  // namespace sparse_emb::unicode
