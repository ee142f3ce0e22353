#pragma once
// Text set at a slant (a notice or a stamp drawn across the page at 30 or 45
// degrees): lines and words are found along the page's axes, so such text would
// fall apart into pieces of a few letters.

#include <vector>

#include "pdf/glyph.hpp"

namespace libfendrel::pdf {

// Turns each run of consecutive glyphs that share one slanted baseline direction
// (more than 5 degrees away from the page's axes) about the run's middle until its
// baseline runs along the page: the run reads as the lines it holds, in the middle
// of where it was drawn.
void level_slanted_runs(std::vector<Glyph>& glyphs);

}  // namespace libfendrel::pdf
