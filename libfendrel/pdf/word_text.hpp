#pragma once
// A word's text as readers expect it: presentation forms (ligatures, Arabic
// contextual forms) spelled out, and right-to-left runs in logical order.

#include <string>

namespace libfendrel::pdf {

std::u32string normalize_word(std::u32string text);

}  // namespace libfendrel::pdf
