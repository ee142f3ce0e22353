#pragma once
// Which characters of a text no installed font has: the office suite writes nothing for
// such a character and says nothing of it, so a text is judged before it is converted.
#include <string>
#include <string_view>

namespace utils::convert_to::font_coverage {

// The distinct characters of `text` that no installed font has, in their first order;
// blanks, controls and characters drawn without a glyph of their own (format
// characters, variation selectors) aside.
std::u32string uncovered_characters(std::string_view text);

}  // namespace utils::convert_to::font_coverage
