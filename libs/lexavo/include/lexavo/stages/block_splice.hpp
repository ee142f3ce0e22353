#pragma once
// Splices the fragments of a reading-order block (mostly one per printed line) into
// paragraphs, weighing signals of a new paragraph against signals that the text runs
// on; with the cross-page flag, decides whether a paragraph continues on the next page.

#include <string_view>
#include <vector>

#include "lexavo/stages/feature_extractor.hpp"
#include "lexavo/stages/formula_numbers.hpp"

namespace lexavo::stages {

enum class JoinedBoxes { United, Apart };

// `cur` appended to `merged`: its spans, its boxes (its first box united with the last
// one of `merged`, unless it lies right of and above it, or every box kept apart) and,
// across a page, both first pages.
void join_paragraphs(pipeline::Paragraph& merged, const pipeline::Paragraph& cur, JoinedBoxes boxes, bool cross_page);

// The text `after` goes on with the sentence `before` ends: `before` ends no sentence and
// `after` opens in small letters past its opening brackets and quotation marks.
bool sentence_goes_on(std::string_view before, std::string_view after);

// `below` goes on with the sentence of the line `above` ends: it stands right under it at
// its left edge, in its size, and opens in small letters after no sentence's end (a
// running footer's licence over two lines).
bool line_goes_on_below(const pipeline::Paragraph& above, const pipeline::Paragraph& below);

// A bullet opens the paragraph: a bullet character, or its first span drawn in a font of
// pictures (a dingbat font's arrows and ticks, whose codes read as letters, "hh", "y").
bool opens_with_bullet(const pipeline::Paragraph& p);

// The paragraph is a list item's bullet alone (a picture font's glyph too), with no text
// of the item.
bool lone_item_mark(const pipeline::Paragraph& p);

struct BlockSplice {
  FeatureExtractor extractor;

  // Every output paragraph is a copy of one input paragraph or a run of consecutive
  // ones joined; the input order is kept. `roles` are the paragraphs' roles in their
  // page's formulas as place_formula_numbers found them; without them (one per
  // paragraph) only the formula numbers among the paragraphs are told, and no formula
  // over several lines.
  std::vector<pipeline::Paragraph> pdf_block_splice(const std::vector<pipeline::Paragraph>& paragraphs,
                                                    bool cross_page, std::vector<FormulaRole> roles = {}) const;
};

}  // namespace lexavo::stages
