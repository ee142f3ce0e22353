#pragma once
// Reads one page's content and reports every glyph it draws, measured the way
// the line layout expects (see Glyph).

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <OutputDev.h>
#include <PDFDoc.h>

#include "pdf/glyph.hpp"

namespace libfendrel::pdf {

// A rectangle in glyph coordinates: x from the crop box's left edge, y down
// from the top.
struct Rect {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool contains(float x, float y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// What one page may cost at most. Past either bound the page's text ends
// there; real pages stay far below them (a dense page of small print draws
// some ten thousand glyphs in a few thousand text operators).
inline constexpr std::size_t kMaxPageContentBytes = 32u << 20;  // inflated content streams
inline constexpr std::size_t kMaxPageTextOperations = 100'000;   // text-showing operators
inline constexpr std::size_t kMaxPageGlyphs = 200'000;
// What each drawing of a form spends of the content bytes beyond the form's
// own: drawing an empty form costs about as much time as reading this much
// content, and a small file can draw one millions of times.
inline constexpr std::size_t kFormDrawingBytes = 64;

// The drawn glyphs of one page, in content order.
struct PageGlyphs {
    std::vector<Glyph> glyphs;
    float width = 0, height = 0;  // crop box size
    int rotation = 0;
    // The page's article beads in page order; nothing for a bead without a
    // usable rectangle.
    std::vector<std::optional<Rect>> beads;
    // Why the page's text ends early (which bound it passed); empty for a
    // page read whole.
    std::string cut_short;
};

// Fonts already described, per document.
using FontCache = std::map<std::pair<int, int>, std::shared_ptr<const FontInfo>>;

// Page numbers are 1-based. Fails (returns nothing) when the page cannot be read.
std::optional<PageGlyphs> collect_glyphs(PDFDoc& doc, int page_number, FontCache& fonts);

}  // namespace libfendrel::pdf
