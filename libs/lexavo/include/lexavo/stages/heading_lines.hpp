#pragma once
// A heading that wraps: each of its lines opens with a capital and none fills the
// column, so the splice leaves them apart, and the heading would read as text plus a
// title ("...Systems or Networks at the" | "Direction of Users").
#include <string_view>
#include <vector>

#include "lexavo/pipeline/paragraph.hpp"
#include "lexavo/stages/body_font.hpp"

namespace lexavo::stages {

// All its letters capitals ("REFERENCES", "II. RELATED WORK"), as headings set in small
// capitals are.
bool all_capitals(std::string_view text);

// Capitals, every span at least three quarters of the body's size (small capitals may
// read as their smaller size, line by line).
bool small_capitals(const pipeline::Paragraph& paragraph, const BodyFont& body);
// Small capitals of which some span is in the body's size: a heading set in them.
bool set_in_capitals(const pipeline::Paragraph& paragraph, const BodyFont& body);

// Two lines, from `a_left` to `a_right` and from `b_left` to `b_right`, whose middles
// meet (within three points): centred one under the other.
bool middles_meet(float a_left, float a_right, float b_left, float b_right);

// The text opens with a word (a letter or digit, maybe after an opening quote or
// bracket), as a heading's lines do, not with a list's bullet or dash.
bool opens_with_word(std::string_view text);

// Within one page's reading order, consecutive paragraphs that are lines of one heading
// joined into one: each wholly in the same heading font (size and weight), or centred
// small capitals under a first line in the body's size, right under
// the one before it and overlapping it, no further below than the heading's own line
// spacing, together at most a heading's lines and words, the upper line filling most of
// its column (it wrapped). A line `running` marks (a running head), one that opens with
// a number or a list's mark, joins none.
void join_heading_lines(std::vector<pipeline::Paragraph>& page, std::vector<bool>& running, const BodyFont& body);

}  // namespace lexavo::stages
