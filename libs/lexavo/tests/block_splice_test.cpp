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

}  // namespace
