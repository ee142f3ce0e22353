#pragma once
// Right-to-left lines put back in their order along the page. A producer that
// sets such a line may draw its pieces one after another in the order they are
// written (the Hebrew words, then the period set to their left, then a number
// in between); the line layout reads a line's glyphs left to right.

#include <vector>

#include "pdf/glyph.hpp"

namespace libfendrel::pdf {

// Within each run of consecutive glyphs on one baseline that holds a
// right-to-left letter, puts the glyphs in their order along the line. Pieces
// set far apart (the cells of a table row) keep the order they are drawn in.
void order_right_to_left_lines(std::vector<Glyph>& glyphs);

}  // namespace libfendrel::pdf
