#pragma once
// Reads one page's content and reports every glyph it draws, measured the way
// the line layout expects (see Glyph).

#include <map>
#include <memory>
#include <vector>

#include <OutputDev.h>
#include <PDFDoc.h>

#include "pdf/glyph.hpp"

namespace libfendrel::pdf {

// The drawn glyphs of one page, in content order.
struct PageGlyphs {
    std::vector<Glyph> glyphs;
    float width = 0, height = 0;  // crop box size
    int rotation = 0;
};

// Fonts already described, per document.
using FontCache = std::map<std::pair<int, int>, std::shared_ptr<const FontInfo>>;

// Page numbers are 1-based. Fails (returns nothing) when the page cannot be read.
std::optional<PageGlyphs> collect_glyphs(PDFDoc& doc, int page_number, FontCache& fonts);

}  // namespace libfendrel::pdf
