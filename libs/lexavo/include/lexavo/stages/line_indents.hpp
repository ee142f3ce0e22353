#pragma once
// The indents of a block's printed lines: blocks set with hanging indents (a reference
// list, a numbered list: each entry's first line at the block's left edge, its other
// lines indented by one amount, whatever their text starts with, "2018.", "17–32."),
// and the first-line indent of running text.
#include <optional>
#include <vector>

#include "lexavo/pipeline/paragraph.hpp"

namespace lexavo::stages {

enum class LineStart { Other, Entry, Continuation };

// The line start of each fragment of a block, in block order; all Other unless the block
// is set with hanging indents: its lines start at two edges, every indented line follows
// one that ran to the right edge, and the lines that end short (an entry's last line)
// are mostly the indented ones, where running text ends its paragraphs at the left edge
// and indents only first lines, and few lines at the left edge run to the right edge and
// go on at the left edge, as the running text around a list's hanging bullets does.
std::vector<LineStart> hanging_indents(const std::vector<pipeline::Paragraph>& block);

// The indent from the block's left edge that more of its lines are set in than any other
// amount, when at least two are: the first-line indent of its paragraphs. A line set in
// by another amount (after a footnote mark the parser did not keep) opens no paragraph.
std::optional<float> paragraph_indent(const std::vector<pipeline::Paragraph>& block);

// For each fragment of a block, the quotation it is part of (numbered from 0 in block
// order), or -1. A quotation is a passage set in from both of the block's edges: two or
// more printed lines that start together two ems or more right of the block's left edge
// (a first-line indent sets in one line alone), none of them reaching within two ems of
// its right edge (a hanging indent's lines do), set in by the same amount on both sides
// (within an em), the widest spanning half the block, filled as running text is and not
// right under a line that runs to the block's right edge; text in Chinese is left out.
std::vector<int> quotations(const std::vector<pipeline::Paragraph>& block);

}  // namespace lexavo::stages
