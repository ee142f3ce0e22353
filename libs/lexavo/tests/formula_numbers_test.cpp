// A display formula's number placed after the formula it stands level with.
#include <algorithm>

#include <gtest/gtest.h>

#include "fragments.hpp"
#include "lexavo/stages/block_splice.hpp"
#include "lexavo/stages/formula_numbers.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;
using test_fragments::fragment;

// A lead-in, three formulas of one line with their numbers (whose tops stand a little
// higher), each read in its own block before its formula, then the text after them.
std::vector<Paragraph> formulas_page() {
  return {fragment({72, 100, 300, 110}, "the probabilities are defined as:"),
          fragment({110, 131, 256, 138}, "Pstart,i (s) = softmax(Pi wstart )s"),
          fragment({285, 130, 298, 138}, "(1)"),
          fragment({117, 151, 251, 158}, "Pend,i (t) = softmax(Pi wend )t"),
          fragment({285, 150, 298, 158}, "(2)"),
          fragment({103, 171, 214, 179}, "Pselected (i) = softmax(P\u0302"),
          fragment({216, 168, 257, 173}, "\u22bawselected"),
          fragment({258, 171, 265, 179}, ")i"),
          fragment({285, 170, 298, 178}, "(3)"),
          fragment({315, 100, 540, 110}, "where the weights are learnt with the reader.")};
}

TEST(FormulaNumbers, ANumberIsReadAfterTheFormulaOfItsLine) {
  const auto page = formulas_page();
  std::vector<Block> blocks = {{0}, {2}, {1}, {4}, {3}, {5, 6, 7}, {8, 9}};
  place_formula_numbers(blocks, page);
  EXPECT_EQ(blocks, (std::vector<Block>{{0}, {}, {1, 2}, {}, {3, 4}, {5, 6, 7, 8}, {9}}));

  // A number level with a line of another column (read far from it) stays where it is.
  std::vector<Block> apart = {{1}, {0}, {3}, {2}};
  place_formula_numbers(apart, page);
  EXPECT_EQ(apart[1], Block{0});
  EXPECT_EQ(apart[3], Block{2});
}

TEST(FormulaNumbers, ANumberIsReadAfterTheLowestPieceOfAFormulaOverSeveralLines) {
  // A fraction's numerator and denominator two thirds of an em to an em over and under
  // its line, a sum's limit right under its tall sign; the sentence before it, a line
  // of text an em and a half above, and the next column's line beside it are no pieces.
  const std::vector<Paragraph> fraction = {
      fragment({72, 100, 300, 106}, "the density distribution is parameterized by"),
      fragment({150, 116, 160, 122}, "r 2"),
      fragment({100, 123, 148, 129}, "\u03c1(t) = exp ( \u2212"),
      fragment({162, 117, 172, 135}, "\u2211"),
      fragment({160, 136, 176, 140}, "i=1", 0, lexavo::pipeline::ParagraphType::Text, 7),
      fragment({178, 123, 190, 129}, ")] ,"),
      fragment({150, 132, 160, 138}, "\u03c3 2"),
      fragment({285, 123, 298, 129}, "(4)"),
      fragment({315, 136, 540, 142}, "the next column goes on"),
      fragment({72, 152, 300, 158}, "where the width is that of the layers.")};
  std::vector<Block> blocks = {{0, 1, 2, 3, 4, 7, 5, 6, 9}, {8}};
  const auto roles = place_formula_numbers(blocks, fraction);
  EXPECT_EQ(blocks, (std::vector<Block>{{0, 1, 2, 3, 4, 5, 6, 7, 9}, {8}}));
  std::vector<std::uint64_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto pieces = numbered_formula_pieces(fraction, all, 7);
  std::sort(pieces.begin(), pieces.end());
  EXPECT_EQ(pieces, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));

  // Spliced with the pieces found: the sentence, the formula with its number last, the
  // text after it.
  std::vector<Paragraph> read;
  std::vector<FormulaRole> read_roles;
  for (const auto k : blocks[0]) {
    read.push_back(fraction[k]);
    read_roles.push_back(roles[k]);
  }
  const auto spliced = BlockSplice{}.pdf_block_splice(read, false, read_roles);
  std::vector<std::string> texts;
  for (const auto& p : spliced) texts.push_back(p.get_raw_text());
  EXPECT_EQ(texts, (std::vector<std::string>{"the density distribution is parameterized by",
                                             "r 2 \u03c1(t) = exp ( \u2212 \u2211 i=1 )] , \u03c3 2 (4)",
                                             "where the width is that of the layers."}));
}

TEST(FormulaNumbers, TheNumberJoinsItsFormulaAndNoYearDoes) {
  const auto page = formulas_page();
  const auto joined = BlockSplice{}.pdf_block_splice({page[1], page[2]}, false);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].get_raw_text(), "Pstart,i (s) = softmax(Pi wstart )s (1)");
  for (const auto& [text, number] : {std::pair{"(3)", true}, std::pair{"(A.3)", true}, std::pair{"(12b)", true},
                                     std::pair{"(2004)", false}, std::pair{"(a)", false}, std::pair{"3", false}})
    EXPECT_EQ(is_formula_number(fragment({285, 130, 298, 138}, text)), number) << text;
}

}  // namespace
