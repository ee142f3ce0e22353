#pragma once
// What the title rules read off a paragraph (its text and font) and off its page (the
// lines around it). Without a layout model nothing else tells a heading from a table's
// cells, a figure's labels or a list.
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "lexavo/pipeline/paragraph.hpp"
#include "lexavo/stages/body_font.hpp"

namespace lexavo::stages::title_evidence {

// --- The paragraph itself -------------------------------------------------------------

// At most `most_pieces` pieces at single spaces, the first shorter than `first_piece` bytes.
bool is_short_text(std::string_view text, std::size_t first_piece = 16, std::size_t most_pieces = 8);

// The word after a heading's number starts with a letter ("3.1 Web Crawling", "A.
// Proofs"): a number followed by more numbers ("1.35 0.31 South") is a table's row.
bool named_after_number(std::string_view text);

// A caption, typed so or reading as one ("Figure 3: ...").
bool is_caption(const pipeline::Paragraph& paragraph);

// At least one word of two letters: a heading names its section, where an equation
// number "(1)" or a page range "17–32." names nothing.
bool has_word(std::string_view text);

// The text ends as a sentence or a clause does: with a full stop, exclamation mark,
// colon, semicolon or comma.
bool ends_clause(std::string_view text);

// Its first line ends with a colon and opens with no heading's number ("A.3.1. Example
// 1:"): a label or a sentence that leads into what follows it ("Parameters:", "Returns:",
// "The result is:"), where a heading names its section.
bool leads_into_what_follows(const pipeline::Paragraph& paragraph);

// More than a quarter of its pieces open with a digit: a list of numbers (an index's
// page numbers, a table's row), not a heading's words.
bool mostly_numbers(std::string_view text);

// Most of its words of four letters or more open with a capital ("Findings on the
// Retention of Records"), as a heading's words do and a sentence's do not.
bool title_case(std::string_view text);

// Lines (one span each) of unlike widths centred under each other: a centred heading
// that wraps, whose widest line may fill its column.
bool lines_centred(const pipeline::Paragraph& paragraph);

// A heading's font against the body's: larger by a point and a half or more, bold beside
// a regular body in at least its size, or capitals no smaller than the body centred in
// their column ("Abstract", "References", "A Distant Supervision", "REFERENCES").
bool in_heading_font(const pipeline::Paragraph& paragraph, const BodyFont& body, bool centred);

// --- The lines around it --------------------------------------------------------------

// Whether paragraph i sits centred in the text column it belongs to: the column being the
// horizontal extent of the text of [page_start, page_end) (its page) that shares its
// horizontal range. The parsing library calls "center" any line that starts right of a
// quarter and ends left of three quarters of the page, which every short line of a
// right-hand column does.
bool centred_in_column(const std::vector<pipeline::Paragraph>& paragraphs, std::size_t i, std::size_t page_start,
                       std::size_t page_end);

// The short lines that run up to a caption (`up_to`) or on from it (`on_from`) on its page:
// the labels inside a figure above its caption, the cells of a table below its caption.
struct BesideCaptions {
  std::vector<bool> up_to, on_from;
};
BesideCaptions beside_captions(const std::vector<pipeline::Paragraph>& paragraphs);

// The short lines that stand among three or more short lines of their page, two or more
// of them neither bold nor in a heading font: the cells of a table, the entries of a list, a figure's
// labels. A heading stands apart from them (a title over its authors still counts, and
// so does a heading that ends such a run).
std::vector<bool> among_short_lines(const std::vector<pipeline::Paragraph>& paragraphs,
                                    const std::function<bool(std::size_t)>& heading_font);

// The next text of its page, or the one after a short line there, holds no word ("31.0",
// "0.5 1.0") and stands under the line's first line: the line stands over a table's cells
// or a chart's ticks, as a head row or an axis label does (a heading's number set beside
// its words is no cell).
std::vector<bool> over_cells(const std::vector<pipeline::Paragraph>& paragraphs);

// Another short line of its size stands level with it elsewhere on its page, apart: the
// names of a paper's authors set side by side, the cells of a row. A heading stands alone
// on its line.
bool level_with_short_line(const std::vector<pipeline::Paragraph>& paragraphs, std::size_t i, std::size_t page_start,
                           std::size_t page_end);

}  // namespace lexavo::stages::title_evidence
