#pragma once
// Pages read into records: one page, or one consecutive range of pages on a document
// of its own.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <PDFDoc.h>
#include <tl/expected.hpp>

#include "dispatch/walkers.hpp"
#include "pdf/document_budget.hpp"
#include "pdf/font_cache.hpp"
#include "pdf/visual_lines.hpp"

namespace libfendrel::pdf {

// One page's records (at least one, so that the records tell how many pages were read)
// and what reading it cost (see PageGlyphs).
struct PageReading {
    Elements records;
    std::size_t content_spent = 0;
    std::size_t glyphs_drawn = 0;
    bool content_cut = false;
    std::string cut_short;  // the bound its text ended at, empty for a page read whole
    bool document_spent = false;
    bool states_unkept = false;  // its content saved graphics states past the bound, not kept
};

// The record of a page that gives no text: every page gives at least one, so that the
// records tell how many pages were read.
Element page_without_text(int page);

// Reads page `page` (1-based) within what `budget` has left, its font files weighed
// before; nothing when the page cannot be read.
std::optional<PageReading> read_page(PDFDoc& doc, int page, FontCache& fonts, DocumentBudget& budget,
                                     bool written_order);

// Whether `reading`, made under a page's own bounds alone, is what the page reads within
// what `budget` has left: the document's budget did not bind it.
bool reads_within(const PageReading& reading, const DocumentBudget& budget);

// What the ranges of one document spent together so far.
struct RangesSpent {
    std::atomic<std::size_t> content{0};
    std::atomic<std::size_t> glyphs{0};
};

// Pages first..last (1-based, inclusive) in page order on `doc`, a document no other
// thread reads, each under its own bounds alone, with the font files `weighed` left out;
// a page is left unread (nothing) once the ranges together spent the document's budget,
// which only the pages in page order can share out.
tl::expected<std::vector<std::optional<PageReading>>, std::string> read_page_range(
    PDFDoc& doc, int first_page, int last_page, const DocumentBudget& weighed, FontCache& fonts,
    RangesSpent& spent);

// Whether the document was made by a program that draws its text in written order.
bool document_draws_in_written_order(PDFDoc& doc);

// Range sizes for a page count: at most 4 consecutive ranges.
std::vector<int> page_ranges(int page_count);

// Text set sideways on its page is turned back into the page's frame.
void correct_rotation(Element& record, int page_rotation);

// Whether the record's box lies on its page. A box that runs past an edge by less than
// its font size (a line whose first glyph starts a little left of the page, a heading
// whose letters reach above it) is cut to the page, since its glyphs on the page are
// read; one that reaches further is not.
bool fit_to_page(Element& record);

// Joins the words of one line that stand close together (gap limit in points). A line
// of both directions reads in the direction `drawn` gives its baseline, else in the
// direction most of the page's words run.
void join_line_words(Elements& records, int gap_limit, const DrawnDirections& drawn = {});

}  // namespace libfendrel::pdf
