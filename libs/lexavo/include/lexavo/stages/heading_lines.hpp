#pragma once
// A heading that wraps: each of its lines opens with a capital and none fills the
// column, so the splice leaves them apart, and the heading would read as text plus a
// title ("...Systems or Networks at the" | "Direction of Users").
#include <vector>

#include "lexavo/pipeline/paragraph.hpp"
#include "lexavo/stages/body_font.hpp"

namespace lexavo::stages {

// Within one page's reading order, consecutive paragraphs that are lines of one heading
// joined into one: each wholly in the same heading font (size and weight), right under
// the one before it and overlapping it, no further below than the heading's own line
// spacing, together at most a heading's lines and words. A line `running` marks (a
// running head) or one that opens with a number joins none.
void join_heading_lines(std::vector<pipeline::Paragraph>& page, std::vector<bool>& running, const BodyFont& body);

}  // namespace lexavo::stages
