#pragma once
// The rules by which a paragraph of text is typed a section title. Each rule alone makes
// a title of the paragraphs it admits; any of the bars keeps one from being one.
#include <optional>
#include <vector>

#include "lexavo/pipeline/paragraph.hpp"

namespace lexavo::stages {

enum class TitleRule {
  // A number, then words ("3.1 Web Crawling"), on a line of its own that stands apart
  // from a table's rows and a list's entries and ends no sentence.
  NumberedHeading,
  // A short line in a small font that is bold, centred in its column, or larger than
  // the lines of the text before and after it from its first piece on; set well under
  // the body's size, only over sentences and away from a chart's ticks.
  StyledShortLine,
  // A short line in a heading's font: larger than the body, or bold beside it.
  HeadingFontLine,
  // (Neither of the last two types a label of about the body's size whose first line
  // ends with a colon: it leads into what follows, "Parameters:", "The result is:".)
  // Up to three lines wholly in a heading's font, or centred capitals, without a number:
  // in bold or title case, opening with a word, ending no clause, no list of numbers.
  LongHeading,
};

// Types the section titles among the paragraphs (grouped by page) and returns for each
// the rule that typed it, or none. Bars before any rule: a
// paragraph that is no text or is set upright in a margin, opens with a list's mark,
// reads as a caption or holds Chinese; one without a number or bold that stands level
// with another short line of its size (names side by side, a row's cells).
std::vector<std::optional<TitleRule>> mark_titles(std::vector<pipeline::Paragraph>& paragraphs);

}  // namespace lexavo::stages
