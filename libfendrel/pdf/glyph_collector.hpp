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

#include "pdf/document_budget.hpp"
#include "pdf/font_cache.hpp"
#include "pdf/glyph.hpp"
#include "pdf/kept_room.hpp"

namespace libfendrel::pdf {

// A rectangle in glyph coordinates: x from the crop box's left edge, y down
// from the top.
struct Rect {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool contains(float x, float y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// What one page may cost at most. Past any bound the page's text ends
// there; real pages stay far below them (a dense page of small print draws
// some ten thousand glyphs in a few thousand text operators, and nests a few
// tens of graphics states).
inline constexpr std::size_t kMaxPageContentBytes = 32u << 20;  // inflated content streams
inline constexpr std::size_t kMaxPageTextOperations = 100'000;   // text-showing operators
inline constexpr std::size_t kMaxPageGlyphs = 200'000;
// Graphics states saved and not yet restored: each is a copy of the whole state,
// kept until the page restores it or ends (so a document nests no deeper than its
// deepest page). The page's content saves no state past the bound (see
// bounded_content.hpp); past it in the forms it draws, the page's text ends.
inline constexpr std::size_t kMaxPageNesting = 4096;
// What each drawing of a form spends of the content bytes beyond the form's
// own: drawing an empty form costs about as much time as reading this much
// content (some 4 us against 12 ns a byte), and a small file can draw one
// millions of times.
inline constexpr std::size_t kFormDrawingBytes = 256;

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
    // The page spent what the document's content or glyph budget had left: no later
    // page of the reading is read.
    bool document_spent = false;
    // What the page spent of its document's budgets: inflated content bytes, and
    // glyphs drawn; and whether content was left unread for want of bytes.
    std::size_t content_spent = 0;
    std::size_t glyphs_drawn = 0;
    bool content_cut = false;
    // The page's content saved graphics states past kMaxPageNesting, which were not kept.
    bool states_unkept = false;
    // For each font file left out when the page was read, the bound it passed.
    std::vector<std::string> fonts_left_out;
};

// The room of pages' glyph lists, which a page's glyphs are collected into and which the
// reading of a page gives back once its records are made.
KeptRoom<Glyph>& glyph_room();

// Page numbers are 1-based. Fails (returns nothing) when the page cannot be read.
// The page spends `budget`, what the reading of its document has left.
std::optional<PageGlyphs> collect_glyphs(PDFDoc& doc, int page_number, FontCache& fonts, DocumentBudget& budget);
// The same for a page read on its own.
std::optional<PageGlyphs> collect_glyphs(PDFDoc& doc, int page_number, FontCache& fonts);

}  // namespace libfendrel::pdf
