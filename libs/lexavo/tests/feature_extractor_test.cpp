// Paragraph and block features: the documented cases.
#include <gtest/gtest.h>

#include "lexavo/stages/feature_extractor.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;
using lexavo::pipeline::ParagraphType;

// Checks the features that the layout code derives from text, fonts and boxes, on paragraphs built
// by hand so that each expected number can be worked out from the input. This helper makes a
// paragraph of one span and one box, given as left, top, right and bottom. Features of a single
// paragraph come first; the pair comparison takes two such results, while the block, column and
// line-group functions work on whole lists.
Paragraph para(std::string text, FBox box = {10, 100, 200, 110}, std::string font = "Times", float page_width = 600,
               ParagraphType type = ParagraphType::Text) {
  Paragraph p;
  p.meta.bbox = {box};
  p.meta.page_no = {0};
  p.meta.page_width = page_width;
  p.meta.page_height = 800;
  lexavo::pipeline::TextSpan span;
  span.text = std::move(text);
  span.font_name = font;
  span.font_size = 10;
  p.spans.push_back(span);
  p.paragraph_type = type;
  return p;
}

const FeatureExtractor fx;

TEST(Features, WordsFontsAlignmentAndFlags) {
  // Punctuation does not count, so this gives 2 and a row of dots gives 0. Chinese text has no
  // spaces between words, so each character counts as one.
  EXPECT_EQ(fx.get_word_len(para("Hello, world.")), 2u);
  EXPECT_EQ(fx.get_word_len(para("中文 文本")), 4u);
  EXPECT_EQ(fx.get_word_len(para("....")), 0u);
  // The tag before the plus sign marks an embedded font subset and is cut off before the name is
  // tested.
  auto math = fx.single_paragraph_feats(para("x", {10, 100, 20, 110}, "ABCDEF+CMMI10"));
  EXPECT_EQ(math.font_name, "CMMI10");
  EXPECT_TRUE(math.is_math_font);
  Paragraph no_fonts = para("x");
  no_fonts.spans[0].font_name.reset();
  // A paragraph without any font name gets a placeholder.
  EXPECT_EQ(fx.single_paragraph_feats(no_fonts).font_name, "UNK-UNK");
  // On a page 600 wide, 100 to 500 leaves 100 on both sides. With the right edge at 495 the
  // margins are 100 and 105, and that is already too uneven for "center".
  EXPECT_EQ(fx.single_paragraph_feats(para("t", {100, 0, 500, 10})).alignment, "center");
  EXPECT_EQ(fx.single_paragraph_feats(para("t", {100, 0, 495, 10})).alignment, "left");
  EXPECT_FALSE(fx.single_paragraph_feats(para("t", {0, 0, 1, 1}, "Times-Italic")).italic);
  auto a = fx.single_paragraph_feats(para("t", {0, 0, 1, 1}, "X-Regultal"));
  auto b = fx.single_paragraph_feats(para("t", {0, 0, 1, 1}, "Times"));
  EXPECT_TRUE(a.italic);
  // The comparison has a direction: it is set when the first paragraph is italic and the second is
  // not, but not the other way round.
  EXPECT_TRUE(fx.feats_between_paragraphs(a, b).italic_diff);
  EXPECT_FALSE(fx.feats_between_paragraphs(b, a).italic_diff);
  EXPECT_TRUE(fx.single_paragraph_feats(para("12")).is_page_number);
  auto page = fx.single_paragraph_feats(para("Page 12"));
  EXPECT_FALSE(page.is_page_number);
  EXPECT_FALSE(page.is_page_footer_number);
}

TEST(Features, ParagraphComparisons) {
  // The boxes overlap in height, so they share a line, and the distance is the horizontal gap, 60
  // - 50 = 10.
  auto same = fx.feats_between_paragraphs(fx.single_paragraph_feats(para("a", {10, 100, 50, 110})),
                                          fx.single_paragraph_feats(para("b", {60, 101, 90, 111})));
  EXPECT_TRUE(same.is_same_line);
  EXPECT_TRUE(same.new_column);
  EXPECT_EQ(same.min_dist, 10.0);
  // Here the left edges agree, and the distance is the vertical gap, 112 - 110 = 2.
  auto below = fx.feats_between_paragraphs(fx.single_paragraph_feats(para("a", {10, 100, 200, 110})),
                                           fx.single_paragraph_feats(para("b", {10, 112, 200, 122})));
  EXPECT_FALSE(below.is_same_line);
  EXPECT_FALSE(below.new_column);
  EXPECT_EQ(below.min_dist, 2.0);
  // Box and font are the same on both sides, so only the types can make a difference. Text against
  // Path or Footnote against Text is no change of type; Text against Title is.
  auto typed = [](ParagraphType x, ParagraphType y) {
    return fx
        .feats_between_paragraphs(fx.single_paragraph_feats(para("a", {0, 0, 1, 1}, "F", 600, x)),
                                  fx.single_paragraph_feats(para("b", {0, 0, 1, 1}, "F", 600, y)))
        .type_diff;
  };
  EXPECT_FALSE(typed(ParagraphType::Text, ParagraphType::Path));
  EXPECT_FALSE(typed(ParagraphType::Footnote, ParagraphType::Text));
  EXPECT_TRUE(typed(ParagraphType::Text, ParagraphType::Title));
}

TEST(Features, BlocksColumnsAndLineGroups) {
  auto block = fx.single_block_feats(
      {para("a", {10, 100, 200, 110}), para("b", {10, 112, 200, 122}), para("c", {10, 136, 200, 146})},
      {10, 100, 200, 146});
  // A gap runs from the previous line's bottom to this line's top: 112 - 110 = 2 and 136 - 122 =
  // 14. The first line has none above it and gets -1.
  EXPECT_EQ(block.line_gaps, (std::vector<float>{-1, 2, 14}));
  EXPECT_EQ(block.line_count, 3u);
  auto same_line = fx.single_block_feats(
      {para("a", {10, 100, 200, 110}), para("b", {10, 112, 100, 122}), para("c", {110, 112, 200, 122})},
      {10, 100, 200, 122});
  // The second and third paragraphs share a line, so both take the gap to the line above. Measured
  // from its neighbour, the third would get 112 - 122 = -10.
  EXPECT_EQ(same_line.line_gaps, (std::vector<float>{-1, 2, 2}));
  auto empty = fx.single_block_feats({}, {0, 0, 1, 1});
  EXPECT_EQ(empty.paragraph_count, 0u);
  EXPECT_FALSE(empty.first_serial);
  EXPECT_FALSE(empty.is_footnote_block);

  auto none = fx.multi_column_layout({}, 600);
  // Without boxes there is nothing to measure, and these are fixed answers.
  EXPECT_EQ(none.columns, 3);
  EXPECT_EQ(none.balance, 1.0F);
  auto two = fx.multi_column_layout({{0, 0, 180, 100}, {420, 0, 600, 100}}, 600);
  EXPECT_EQ(two.columns, 2);
  EXPECT_EQ(two.balance, 1.0F);
  // Three columns inside the margins of a letter page, one fuller than the others, under
  // a page-wide summary and over a caption a little wider than its column.
  auto three = fx.multi_column_layout({{54, 167, 558, 195},
                                       {54, 250, 210, 423},
                                       {54, 437, 210, 538},
                                       {228, 243, 384, 538},
                                       {218, 624, 394, 629},
                                       {402, 214, 558, 339},
                                       {402, 390, 558, 538},
                                       {54, 662, 210, 726},
                                       {228, 662, 384, 726},
                                       {402, 662, 558, 715}},
                                      612);
  // The columns start at 54, 228 and 402, each 156 wide with 18 between them. Neither the summary
  // across all three nor the caption, 10 wider than its column on each side, may join them.
  EXPECT_EQ(three.columns, 3);
  // Two columns inside the same margins, and a column of narrow labels beside wide text.
  EXPECT_EQ(fx.multi_column_layout({{54, 100, 297, 700}, {315, 100, 558, 700}}, 612).columns, 2);
  // The labels are 46 wide and the text beside them 428, so a gap alone does not make a second
  // column.
  EXPECT_EQ(fx.multi_column_layout({{54, 100, 100, 110}, {54, 120, 100, 130}, {130, 100, 558, 130}}, 612).columns, 1);

  auto groups = fx.line_group_feats({para("one two three", {10, 100, 200, 110}), para("four five", {10, 112, 150, 122}),
                                     para("", {10, 124, 200, 134}, "F", 600, ParagraphType::Table),
                                     para("six seven eight nine", {300, 100, 500, 110})});
  // Each paragraph gets the maximum of its group. The first three start at 10 and share 3 words
  // and a width of 190, the table included; the one at 300 stands alone.
  EXPECT_EQ(groups.max_word_count, (std::vector<std::uint64_t>{3, 3, 3, 4}));
  EXPECT_EQ(groups.max_line_width, (std::vector<std::int32_t>{190, 190, 190, 200}));
  // A line that runs on to the page's edge overflows its column and measures none of it.
  auto overflowing = fx.line_group_feats({para("one two three four", {10, 100, 600, 110}),
                                          para("five six seven", {10, 112, 500, 122}), para("eight nine", {10, 124, 300, 134})});
  // The first line ends at 600, the page width, and is left out, so the second sets the measure:
  // 500 - 10 = 490. The overflowing line still receives its group's values.
  EXPECT_EQ(overflowing.max_line_width, (std::vector<std::int32_t>{490, 490, 490}));
  EXPECT_EQ(overflowing.max_right_edge, (std::vector<std::int32_t>{500, 500, 500}));
}

}  // namespace
