#pragma once
// Replacement text of marked content: a producer that cannot map its glyphs
// to text (a missing font drawn as empty boxes, shaped clusters of Indic
// scripts) says what a run of glyphs stands for.

#include <cstddef>
#include <string>
#include <vector>

#include "pdf/glyph.hpp"

namespace libfendrel::pdf {

// Turns glyphs[first, end) into one glyph that carries `text`, from the first
// glyph's origin to where the last one's advance leads, its width shared
// evenly by the text's characters. Without glyphs nothing changes (a span that
// draws nothing adds no text); an empty text removes the glyphs.
void replace_with_actual_text(std::vector<Glyph>& glyphs, std::size_t first, const std::u32string& text);

}  // namespace libfendrel::pdf
