#pragma once
// A word's text as readers expect it: presentation forms (ligatures, Arabic
// contextual forms) spelled out, and right-to-left runs in logical order.

#include <string>
#include <string_view>
#include <vector>

namespace libfendrel::pdf {

// The text of a word from the texts of its glyphs, in the order they are
// drawn (left to right). A right-to-left run is turned around glyph by glyph:
// what one glyph stands for (a ligature, a whole word) is already in logical
// order and stays as it is. A word without a strong letter of its own (a
// number and its period) takes the direction of its line.
std::u32string normalize_word(const std::vector<std::u32string_view>& glyph_texts, bool right_to_left_line);

// Whether `c` is a letter or a digit, of any script.
bool letter_or_digit(char32_t c);

}  // namespace libfendrel::pdf
