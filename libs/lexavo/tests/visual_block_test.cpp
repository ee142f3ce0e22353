// Block reading order on synthetic pages.
#include <cmath>

#include <gtest/gtest.h>

#include "lexavo/stages/visual_block.hpp"

namespace {

using namespace lexavo::stages;
using lexavo::pipeline::Paragraph;
using lexavo::pipeline::ParagraphType;

Paragraph line(FBox box, std::string text = "words of a line", float rotation = 0) {
  Paragraph p;
  p.meta.bbox = {box};
  p.meta.page_no = {0};
  p.meta.page_width = 600;
  p.meta.page_height = 800;
  lexavo::pipeline::TextSpan span;
  span.text = std::move(text);
  span.font_name = "Times";
  span.font_size = 10;
  span.rotation = rotation;
  span.bbox = std::vector<float>(box.begin(), box.end());
  p.spans.push_back(span);
  return p;
}

// A page built block by block: each block's lines, and the box around them.
struct BlockPage {
  std::vector<Paragraph> page;
  std::vector<Block> blocks;
  std::vector<FBox> boxes;
  void add(std::vector<FBox> lines, std::string text = "words of a line", float rotation = 0) {
    Block b;
    FBox all = lines.front();
    for (const auto& x : lines) {
      b.push_back(page.size());
      page.push_back(line(x, text, rotation));
      all = {std::min(all[0], x[0]), std::min(all[1], x[1]), std::max(all[2], x[2]), std::max(all[3], x[3])};
    }
    blocks.push_back(b);
    boxes.push_back(all);
  }
};

TEST(VisualBlock, TwoColumnsWithASpanningBlockBetweenTheirHalves) {
  // 0,1 upper left; 2,3 lower left; 4,5 upper right; 6,7 lower right; 8 spanning; 9 footnote right.
  std::vector<Paragraph> page = {line({50, 100, 280, 110}),
                                 line({50, 112, 200, 122}),
                                 line({50, 340, 280, 350}),
                                 line({50, 352, 200, 362}),
                                 line({320, 100, 550, 110}),
                                 line({320, 112, 450, 122}),
                                 line({320, 340, 550, 350}),
                                 line({320, 352, 450, 362}),
                                 line({50, 300, 550, 320}, "A spanning title"),
                                 line({320, 760, 550, 770}, "1https://example.org/note")};
  std::vector<Block> blocks = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8}, {9}};
  std::vector<FBox> boxes = {{50, 100, 280, 122},  {50, 340, 280, 362}, {320, 100, 550, 122},
                             {320, 340, 550, 362}, {50, 300, 550, 320}, {320, 760, 550, 770}};
  auto order = VisualBlock{}.block_reorder(blocks, boxes, page);
  EXPECT_EQ(order, (std::vector<Block>{{0, 1}, {8}, {2, 3}, {4, 5}, {6, 7}, {9}}));
}

TEST(VisualBlock, ColumnsAreReadInTheDirectionOfThePagesText) {
  // A title across two columns and three columns under it: a page of Hebrew text reads
  // its columns from the right, a page of Latin text from the left.
  const struct {
    const char* text;
    std::vector<Block> order;
  } cases[] = {{"words of a line", {{0}, {1, 2}, {3, 4}, {5, 6}}},
               {"\u05DE\u05D9\u05DC\u05D9\u05DD \u05E9\u05DC \u05E9\u05D5\u05E8\u05D4", {{0}, {5, 6}, {3, 4}, {1, 2}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Paragraph> page = {line({50, 60, 550, 80}, c.text)};
    std::vector<FBox> boxes = {{50, 60, 550, 80}};
    std::vector<Block> blocks = {{0}};
    for (const float x : {50.0F, 220.0F, 390.0F}) {
      blocks.push_back({page.size(), page.size() + 1});
      page.push_back(line({x, 100, x + 160, 110}, c.text));
      page.push_back(line({x, 112, x + 80, 122}, c.text));  // a paragraph's last line
      boxes.push_back({x, 100, x + 160, 122});
    }
    EXPECT_EQ(VisualBlock{}.block_reorder(blocks, boxes, page), c.order);
  }
}

TEST(VisualBlock, ContinuationAcrossColumnsJoins) {
  // The left column's last line reaches its right edge; the right column's first line has no indent.
  std::vector<Paragraph> page = {line({50, 100, 280, 110}), line({50, 112, 280, 122}), line({320, 100, 550, 110}),
                                 line({320, 112, 450, 122})};
  auto order = VisualBlock{}.block_reorder({{0, 1}, {2, 3}}, {{50, 100, 280, 122}, {320, 100, 550, 122}}, page);
  EXPECT_EQ(order, (std::vector<Block>{{0, 1, 2, 3}}));
}

TEST(VisualBlock, ATableAtopTheNextColumnIsNoContinuation) {
  // The right column opens with a table: a head row of words as wide as the column, then
  // rows whose cells stand apart. Its blocks stay apart from the left column's text,
  // which the rest of the sentence under the table goes on with.
  std::vector<Paragraph> page = {line({50, 100, 280, 110}), line({50, 112, 280, 122}),
                                 line({320, 100, 550, 110}, "Training NQ TriviaQA WQ TREC SQuAD"),
                                 line({320, 112, 389, 122}, "None 69.1"), line({423, 112, 550, 122}, "66.8 57.3 72.6")};
  auto order = VisualBlock{}.block_reorder({{0, 1}, {2, 3, 4}}, {{50, 100, 280, 122}, {320, 100, 550, 122}}, page);
  EXPECT_EQ(order, (std::vector<Block>{{0, 1}, {2, 3, 4}}));
}

TEST(VisualBlock, SingleColumnChainsAndPutsRotatedLast) {
  std::vector<Paragraph> page = {line({50, 100, 550, 110}), line({50, 300, 550, 310}, "x", 90),
                                 line({50, 500, 550, 510}), line({50, 515, 550, 525})};
  auto order = VisualBlock{}.block_reorder(
      {{0}, {1}, {2}, {3}}, {{50, 100, 550, 110}, {50, 300, 550, 310}, {50, 500, 550, 510}, {50, 515, 550, 525}}, page);
  // Block 2 is compared with block 0 (the rotated one left its place): 390 apart, not joined;
  // block 3 lies 5 below block 2 with few lines: joined.
  EXPECT_EQ(order, (std::vector<Block>{{0}, {2, 3}, {1}}));
  EXPECT_TRUE(VisualBlock{}.block_reorder({}, {}, {}).empty());
}

TEST(VisualBlock, SortAndUnzipPutsNanLast) {
  const float nan = std::nanf("");
  auto [blocks, boxes] =
      sort_and_unzip({{0}, {1}, {2}, {3}}, {{5, nan, 6, 7}, {9, 10, 10, 11}, {1, 10, 2, 11}, {0, 3, 1, 4}});
  EXPECT_EQ(blocks, (std::vector<Block>{{3}, {2}, {1}, {0}}));
}

TEST(VisualBlock, OnlyFootnotesAreSetAsideAtThePageEnd) {
  // Left column: a reference entry running on from the page before at the top ("2017."),
  // body lines; right column: body lines and, at the bottom, a footnote in a smaller font.
  std::vector<Paragraph> page = {line({50, 40, 280, 50}, "2017. TriviaQA: A large scale distantly supervised"),
                                 line({50, 52, 200, 62}, "challenge dataset for reading."),
                                 line({50, 100, 250, 110}, "Vladimir Karpukhin, Barlas Oguz, and Sewon Min."),
                                 line({320, 40, 550, 50}, "Kenton Lee, Ming-Wei Chang, and Kristina Toutanova."),
                                 line({320, 100, 550, 110}, "Rada Mihalcea and Paul Tarau. 2004. TextRank:"),
                                 line({320, 760, 550, 768}, "1Two annotators checked every label.")};
  page.back().spans[0].font_size = 8;
  std::vector<Block> blocks = {{0, 1}, {2}, {3}, {4}, {5}};
  std::vector<FBox> boxes = {{50, 40, 280, 62}, {50, 100, 250, 110}, {320, 40, 550, 50}, {320, 100, 550, 110},
                             {320, 760, 550, 768}};
  auto order = VisualBlock{}.block_reorder(blocks, boxes, page);
  EXPECT_EQ(order, (std::vector<Block>{{0, 1}, {2, 3}, {4}, {5}}));  // 3 goes on from 2
  // The same entry in a smaller font at the top of the page is a footnote's shape.
  for (auto i : {0, 1}) page[i].spans[0].font_size = 8;
  EXPECT_EQ(VisualBlock{}.block_reorder(blocks, boxes, page), (std::vector<Block>{{2, 3}, {4}, {0, 1}, {5}}));
}

TEST(VisualBlock, ThreeColumnsBesideAMarginStampAreReadOneAfterAnother) {
  // A register page: a page number and a table's head row above three columns whose
  // lines reach a little past the thirds of the page's extent (a stamp turned down the
  // left margin and a footer widen it), a footer, and the stamp. The head row's cells and
  // the page number stand above every column's text; each column is read to its foot.
  BlockPage p;
  auto& [page, blocks, boxes] = p;
  const auto block = [&](std::vector<FBox> lines, std::string text = "words of a line", float rotation = 0) {
    p.add(std::move(lines), std::move(text), rotation);
  };
  auto column = [&](float x0, float x1, float y0) {
    block({{x0, y0, x1, y0 + 8}, {x0, y0 + 10, x1, y0 + 18}, {x0, y0 + 20, x0 + 40, y0 + 28}},
          "the text of a column runs on here");
  };
  block({{536, 35, 567, 42}}, "47703");
  block({{45, 86, 67, 91}}, "Action");
  block({{245, 86, 283, 91}}, "Labor cost");
  block({{509, 86, 555, 95}}, "Cost on U.S. operators");
  column(45, 213, 167);
  column(45, 212, 504);
  column(222, 390, 167);
  column(222, 386, 585);
  column(399, 565, 166);
  column(399, 564, 678);
  block({{25, 768, 450, 772}}, "VerDate Sep<11>2014 16:21 Aug 05, 2020 Jkt 250001");
  block({{19, 671, 22, 774}}, "jbell on DSKJLSW7X2PROD with PROPOSALS", 90);
  const auto order = VisualBlock{}.block_reorder(blocks, boxes, page);
  std::vector<std::size_t> firsts;
  for (const auto& b : order) firsts.push_back(b.front());
  // Blocks by their first line: 0 number, 1-3 head cells, 4.. columns, 22 footer, 23 stamp.
  EXPECT_EQ(firsts, (std::vector<std::size_t>{0, 1, 2, 3, 4, 7, 10, 13, 16, 19, 22, 23}));
}

TEST(VisualBlock, ThreeColumnsOfOneLineBlocksAreEachReadToTheirFoot) {
  // A poster: a narrow title over three columns whose lines are blocks of one line each,
  // each column with a figure of several lines further down, at heights of its own. The title is read first;
  // each column's lines stay in their column, read to its foot.
  BlockPage p;
  p.add({{260, 60, 340, 80}}, "A poster's title");
  for (const float x : {50.0F, 220.0F, 390.0F}) {
    for (const float y : {100.0F, 112.0F, 124.0F}) p.add({{x, y, x + 160, y + 10}});
    const float y = 400 + x / 2;
    p.add({{x, y, x + 160, y + 10}, {x, y + 12, x + 160, y + 22}, {x, y + 24, x + 40, y + 34}}, "0 10 20 30");
  }
  std::vector<std::size_t> firsts;
  for (const auto& b : VisualBlock{}.block_reorder(p.blocks, p.boxes, p.page)) firsts.push_back(b.front());
  // Blocks by their first line: 0 title, 1-3 and 4 the left column, 7-9 and 10 the middle,
  // 13-15 and 16 the right.
  EXPECT_EQ(firsts, (std::vector<std::size_t>{0, 1, 2, 3, 4, 7, 8, 9, 10, 13, 14, 15, 16}));
}

}  // namespace
