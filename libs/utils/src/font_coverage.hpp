#pragma once
// Which characters of a text no installed font has: the office suite may lose such a
// character, or write it as another one, and says nothing of it, so a text that holds
// any is read back from its conversion.
#include <string>
#include <string_view>

namespace utils::convert_to::font_coverage {

// The distinct characters of `text` that no installed font has, in their first order;
// blanks, controls and characters drawn without a glyph of their own (format
// characters, variation selectors) aside.
std::u32string uncovered_characters(std::string_view text);

// Those of `characters` that `written` (a conversion's text) holds fewer times than
// `text` does, in their order in `characters`.
std::u32string fewer_in(std::string_view text, std::string_view written, std::u32string_view characters);

}  // namespace utils::convert_to::font_coverage
