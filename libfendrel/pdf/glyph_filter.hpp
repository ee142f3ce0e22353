#pragma once
// What happens to each glyph before the line layout: a glyph repeating the
// same text at nearly the same place (fake bold) is dropped, a diacritic
// drawn on its own is merged into the glyph it sits on, and the pieces of a tall
// bracket become the one bracket they build.

#include <optional>
#include <vector>

#include "pdf/glyph.hpp"
#include "pdf/glyph_collector.hpp"

namespace libfendrel::pdf {

// The page's glyphs as the line layout takes them: in groups by article
// bead (one group when the page has no beads), each in content order.
std::vector<std::vector<Glyph>> filter_glyphs(std::vector<Glyph> glyphs,
                                              const std::vector<std::optional<Rect>>& beads = {});

}  // namespace libfendrel::pdf
