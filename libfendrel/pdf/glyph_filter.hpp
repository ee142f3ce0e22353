#pragma once
// What happens to each glyph before the line layout: a glyph repeating the
// same text at nearly the same place (fake bold) is dropped, and a diacritic
// drawn on its own is merged into the glyph it sits on.

#include <vector>

#include "pdf/glyph.hpp"

namespace libfendrel::pdf {

// The page's glyphs as the line layout takes them, in content order.
std::vector<Glyph> filter_glyphs(std::vector<Glyph> glyphs);

}  // namespace libfendrel::pdf
