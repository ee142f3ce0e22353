// A display formula's number placed after the formula it stands level with.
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

  // A number level with a line of another column (read far from it), and one beside a
  // formula over several lines (a fraction), stay where they are.
  std::vector<Block> apart = {{1}, {0}, {3}, {2}};
  place_formula_numbers(apart, page);
  EXPECT_EQ(apart[1], Block{0});
  EXPECT_EQ(apart[3], Block{2});
  std::vector<Paragraph> fraction = {fragment({110, 120, 200, 127}, "\u2202 c"),
                                     fragment({100, 131, 256, 138}, "Kc(t) + j(t) ="),
                                     fragment({110, 141, 200, 148}, "dt"), fragment({285, 130, 298, 138}, "(4)")};
  std::vector<Block> stacked = {{3}, {0, 1, 2}};
  place_formula_numbers(stacked, fraction);
  EXPECT_EQ(stacked, (std::vector<Block>{{3}, {0, 1, 2}}));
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
