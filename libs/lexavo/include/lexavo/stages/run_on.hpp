#pragma once
// Paragraphs broken by a column, a page or a figure: the part before ends mid-sentence
// on a full line, and the first body paragraph after it, past what a page sets between
// (figure labels, captions, table text, formula pieces, footnotes), goes on with it.
#include <cstddef>
#include <optional>
#include <vector>

#include "lexavo/pipeline/paragraph.hpp"

namespace lexavo::stages {

// The paragraph is running text whose last line reaches the right edge of its lines and
// whose text ends without closing punctuation: its sentence goes on elsewhere.
bool runs_on(const pipeline::Paragraph& paragraph);

// The last paragraph of a page's running text, passing over footnotes (smaller than the
// page's running text), floats, captions and the paragraphs marked in `passed_over`
// (running headers and footers); none when a title comes first.
std::optional<std::size_t> last_running_text(const std::vector<pipeline::Paragraph>& page,
                                             const std::vector<bool>& passed_over);

// Most paragraphs of the page that show it open with an indented first line: a flush
// first line there continues a paragraph.
bool indents_first_lines(const std::vector<pipeline::Paragraph>& page);

// The paragraph of `page` from `from` on that goes on with `earlier`, when earlier runs
// on, or ends on a full line where the page indents first lines (or, with
// `earlier_page_indents`, where the page `earlier` stands on does and `page` shows too
// few paragraphs to tell, as a paper's last page may): the first running text
// in about its font, past figure labels, captions, table text, formula pieces and
// the paragraphs marked in `passed_over`, when its first line starts flush with its other
// lines (no first-line indent) and opens no list; none when a heading comes first.
std::optional<std::size_t> continuation_of(const pipeline::Paragraph& earlier,
                                           const std::vector<pipeline::Paragraph>& page, std::size_t from,
                                           const std::vector<bool>& passed_over,
                                           bool earlier_page_indents = false);

// Within one page's reading order, each paragraph that runs on takes in the first body
// paragraph after it that continues it; what lies between stays where it is. Paragraphs
// `passed_over` marks (running heads and footers) neither run on nor continue.
void join_run_ons(std::vector<pipeline::Paragraph>& page, std::vector<bool> passed_over = {});

}  // namespace lexavo::stages
