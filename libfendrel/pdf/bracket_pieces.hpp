#pragma once
// A formula's tall bracket as a math extension font builds it: a top, extensions, maybe
// a middle and a bottom, drawn one under another as glyphs of their own whose texts are
// pieces (the Unicode ones, or the private ones the font's glyph names read as). The
// reader reads the bracket they build, once.

#include "pdf/glyph.hpp"

namespace libfendrel::pdf {

// The bracket whose piece `c` is ("(", ")", "[", "]", "{", "}", and "|" for an extension
// that any of them may share), or 0 for a character that is no piece.
char32_t bracket_of_piece(char32_t c);

// Reads a glyph that is a bracket's piece as its bracket.
void read_piece_as_bracket(Glyph& g);

// Whether `piece`, drawn right after `bracket`, goes on the tall bracket `bracket`
// stands for (the next piece below or above it, in its column); if so `bracket` now
// reaches over `piece` too.
bool extend_bracket(Glyph& bracket, const Glyph& piece);

}  // namespace libfendrel::pdf
