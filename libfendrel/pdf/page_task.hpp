#pragma once
// One consecutive range of pages, parsed on a document of its own.

#include <cstddef>

#include <tl/expected.hpp>

#include "dispatch/walkers.hpp"
#include "pdf/visual_lines.hpp"

namespace libfendrel::pdf {

// The records of pages first..last (1-based, inclusive) in page order. The range may
// inflate `content_share` bytes of content in all (its share of the document's bound);
// once a page spends what is left, the pages after it are left out.
tl::expected<Elements, std::string> parse_page_range(Bytes document, int first_page, int last_page,
                                                     std::size_t content_share);

// Range sizes for a page count: at most 4 consecutive ranges.
std::vector<int> page_ranges(int page_count);

// Text set sideways on its page is turned back into the page's frame.
void correct_rotation(Element& record, int page_rotation);

// Whether the record's box lies within its page.
bool lies_on_page(const Element& record);

// Joins the words of one line that stand close together (gap limit in points). A line
// of both directions reads in the direction `drawn` gives its baseline, else in the
// direction most of the page's words run.
void join_line_words(Elements& records, int gap_limit, const DrawnDirections& drawn = {});

}  // namespace libfendrel::pdf
