#pragma once
// Lines put back in their order along the page. A producer that sets a
// right-to-left line may draw its pieces one after another in the order they are
// written (the Hebrew words, then the period set to their left, then a number in
// between), and one that sets a left-to-right line may draw the characters of a
// fallback font after the rest of the line, in the gaps left for them; the line
// layout reads a line's glyphs in the order they are drawn.

#include <string_view>
#include <vector>

#include "pdf/glyph.hpp"

namespace libfendrel::pdf {

// Within each run of consecutive glyphs on one baseline that steps back, puts the
// glyphs in their order along the line. Pieces set far apart (the cells of a table
// row) keep the order they are drawn in.
void order_lines_along_baseline(std::vector<Glyph>& glyphs);

// The baselines of lines that hold letters of both directions, by the direction of the
// paragraph they were set in as the order of their glyphs tells it (so read before the
// lines are ordered). A producer that draws a line's runs in the order they are written
// steps left, from a right-to-left run to the Latin run after it or back, only in a
// right-to-left paragraph; where the producer is known to draw so (`written_order`), a
// line whose runs it draws left to right was set left to right. Other producers may
// draw every line from its left end whatever its direction.
struct DrawnDirections {
    std::vector<float> right_to_left, left_to_right;
};
DrawnDirections drawn_directions(const std::vector<Glyph>& glyphs, bool written_order);

// Whether the document's producer draws the runs of a line in the order they are
// written, whatever their direction (the office suite does).
bool draws_in_written_order(std::string_view producer);

}  // namespace libfendrel::pdf
