#pragma once
// The words of a line in the order they are read. A page gives its words left
// to right; a line of right-to-left text reads from its right end, and a line
// that holds runs of both directions reads as the bidirectional algorithm
// orders them for the direction of its paragraph.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libfendrel::pdf {

enum class Direction { left_to_right, right_to_left };

// Which way most of `texts` (words, UTF-8) run by their first strong letter;
// nothing when none has one. Words, not letters, are weighed: a line's order is that
// of its words, and one long word of the other script does not turn the page. The
// document-AI stages count letters again for the order of columns, over trees from
// every reader, which carry no direction.
std::optional<Direction> main_direction(const std::vector<std::string_view>& texts);

// The text of a line from its words (UTF-8, left to right on the page), in
// reading order and parted by spaces. A line whose letters all run one way
// reads that way; a line of both directions reads in `paragraph`'s direction.
std::string line_text(const std::vector<std::string_view>& words, Direction paragraph);

// The direction a line of both directions (words left to right on the page) was
// set in, where its producer does not tell: a paragraph takes the direction of
// its first letter, so the one direction whose reading starts with a letter of
// its own (and not with closing punctuation), unless the line is mostly of
// `page`'s direction; else `page`'s.
Direction set_direction(const std::vector<std::string_view>& words, Direction page);

// Whether any word of the line might need ordering (holds a right-to-left
// letter): lines without one read left to right as they stand.
bool may_read_right_to_left(const std::vector<std::string_view>& words);
bool may_read_right_to_left(std::string_view word);

}  // namespace libfendrel::pdf
