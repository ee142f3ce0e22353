#pragma once
// Running headers and footers: blocks in the top (bottom) band of their page that
// repeat at the same place with the same text (page numbers in it aside), or sit next to
// a page-number block.

#include <string>
#include <vector>

#include "lexavo/pipeline/paragraph.hpp"

namespace lexavo::stages {

enum class BandKind { Header, Footer };

// Header band: y1 / page height below 0.15; footer band: y0 / page height above 0.9.
bool in_band(const pipeline::Paragraph& paragraph, BandKind kind);
// The bands widened to the page's top and bottom fifth, where a line with words that
// repeats in one place on half the pages or more is a running one (a footer of two lines
// over a page's margin of an inch, a running head over a deep top margin).
bool in_outer_band(const pipeline::Paragraph& paragraph, BandKind kind);
// "x0-y0-x1-y1-text" with the first box truncated to whole points.
std::string position_key(const pipeline::Paragraph& paragraph);

// Marks the band's paragraphs `Header` or `Footer` in place: a key met more than twice
// in the document's bands, a text that with its numbers folded stands at the same height
// (within a point and a half) on more than two pages (of the outer band: with words, and
// with the other such lines at that height on half the pages or more), or (headers) a
// page-number block among the next paragraphs up to index 6, or (footers) one in the
// bottom band among the page's last five.
void detect_header_footer_internal(std::vector<std::vector<pipeline::Paragraph>>& pages, BandKind kind);

}  // namespace lexavo::stages
