// Splicing the fragments of a block into paragraphs.
#include <gtest/gtest.h>

#include "fragments.hpp"
#include "lexavo/stages/block_splice.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;
using lexavo::pipeline::ParagraphType;
using test_fragments::fragment;

const std::string kLong = "one two three four five six seven eight nine ten eleven twelve thirteen";

TEST(BlockSplice, TwoLinesOfOneParagraph) {
  const BlockSplice splice;
  auto first = fragment({72, 100, 540, 112}, kLong), second = fragment({72, 114, 300, 126}, "the end of it", 0);
  auto one = splice.pdf_block_splice({first, second}, false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].spans.size(), 2u);
  EXPECT_EQ(one[0].meta.bbox, (std::vector<lexavo::Box>{{72, 100, 540, 126}}));
  EXPECT_EQ(one[0].meta.page_no, std::vector<std::int32_t>{0});

  second.meta.page_no = {1};
  auto across = splice.pdf_block_splice({first, second}, true);
  ASSERT_EQ(across.size(), 1u);
  EXPECT_EQ(across[0].meta.bbox, (std::vector<lexavo::Box>{{72, 100, 540, 112}, {72, 114, 300, 126}}));
  EXPECT_EQ(across[0].meta.page_no, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(splice.pdf_block_splice({first}, false).size(), 1u);
  EXPECT_TRUE(splice.pdf_block_splice({}, false).empty());
}

TEST(BlockSplice, BreaksAndJoiners) {
  const BlockSplice splice;
  // A short line ends a paragraph; the next one starts a new paragraph after a wide gap.
  auto split =
      splice.pdf_block_splice({fragment({72, 100, 540, 112}, kLong), fragment({72, 114, 200, 126}, "Short end."),
                               fragment({72, 160, 540, 172}, "A new paragraph " + kLong)},
                              false);
  EXPECT_EQ(split.size(), 2u);
  // A previous line ending in a comma is always continued.
  auto comma = splice.pdf_block_splice({fragment({72, 100, 200, 112}, "Short, but continued,"),
                                        fragment({72, 160, 540, 172}, "And More Words Here That Continue")},
                                       false);
  EXPECT_EQ(comma.size(), 1u);
  // A table in the middle stands alone; the text after it is compared with it.
  auto table = splice.pdf_block_splice(
      {fragment({72, 100, 540, 112}, kLong), fragment({72, 120, 540, 200}, "", 0, ParagraphType::Table)}, false);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1].paragraph_type, ParagraphType::Table);
}

TEST(BlockSplice, CaptionsAreNotJoinedToTheLineOfAnotherColumn) {
  const BlockSplice splice;
  // A caption in the left column beside a body line of the right one, 10 pt apart.
  for (const auto& [left, right] : std::vector<std::pair<std::string, std::string>>{
           {"Figure 1: The stages a page passes through.", "the parser improves the order of the results"},
           {"the crawler limits the memory of the servers", "Table 2: Recall and latency."}}) {
    auto two = splice.pdf_block_splice({fragment({72, 300, 290, 310}, left), fragment({300, 300, 540, 310}, right)},
                                       false);
    ASSERT_EQ(two.size(), 2u) << left;
  }
  // Words of one line set a space apart still join.
  auto one = splice.pdf_block_splice(
      {fragment({72, 300, 130, 310}, "Figure 1:"), fragment({133, 300, 290, 310}, "The stages of a page.")}, false);
  EXPECT_EQ(one.size(), 1u);
}

}  // namespace
