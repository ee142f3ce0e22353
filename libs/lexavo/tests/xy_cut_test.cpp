// Reading-order blocks by projection cuts: the documented cases, agreement of the
// point-based intervals with the dense profile, and untrusted coordinates.
#include <random>

#include <gtest/gtest.h>

#include "lexavo/stages/xy_cut.hpp"

namespace {

using namespace lexavo::stages;

std::vector<Block> cut(const std::vector<IntBox>& boxes, float y_thr = 12.0F) {
  std::vector<std::uint64_t> indices(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) indices[i] = i;
  std::vector<Block> out;
  recursive_xy_cut(boxes, indices, out, y_thr);
  return out;
}

std::vector<IntBox> with(std::vector<IntBox> a, const std::vector<IntBox>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A page's boxes and the blocks they are cut into.
struct CutCase {
  std::string name;
  std::vector<IntBox> boxes;
  std::vector<Block> blocks;
};

TEST(XyCut, DocumentedCases) {
  struct Case {
    std::string name;
    std::vector<IntBox> boxes;
    float y_thr;
    std::vector<Block> blocks;
  } cases[] = {
      {"empty", {}, 12, {}},
      {"one box", {{10, 10, 50, 20}}, 12, {{0}}},
      {"gap of exactly y_thr rows: two bands", {{10, 10, 50, 20}, {10, 32, 50, 40}}, 12, {{0}, {1}}},
      {"one row fewer: one band", {{10, 10, 50, 20}, {10, 31, 50, 40}}, 12, {{0, 1}}},
      {"y_thr 12.9 reads as 12", {{10, 10, 50, 20}, {10, 32, 50, 40}}, 12.9F, {{0}, {1}}},
      {"5 empty columns: two columns", {{60, 10, 100, 20}, {10, 10, 55, 20}}, 12, {{1}, {0}}},
      {"4 empty columns: one block, its line read left to right", {{59, 10, 100, 20}, {10, 12, 55, 22}}, 12, {{1, 0}}},
      {"indented first lines stay at the head of their lines",
       {{83, 10, 300, 20}, {72, 23, 300, 33}, {72, 36, 200, 46}, {83, 50, 300, 60}, {72, 63, 300, 73}},
       12,
       {{0, 1, 2, 3, 4}}},
      {"band of no extent is dropped", {{10, 10, 5, 20}}, 12, {}},
      {"negative top is in no band", {{10, -5, 50, 20}, {10, 30, 50, 40}}, 12, {{1}}},
      {"two columns, then a spanning block below",
       {{10, 10, 100, 20}, {200, 10, 300, 20}, {10, 22, 100, 30}, {200, 22, 300, 30}, {10, 60, 300, 70}},
       12,
       {{0, 2}, {1, 3}, {4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.boxes, c.y_thr), c.blocks) << c.name;
  auto profile = split_projection_profile(std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0,
                                                                    0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1},
                                          5);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->first, (std::vector<std::uint64_t>{10, 18}));
  EXPECT_EQ(profile->second, (std::vector<std::uint64_t>{13, 31}));
}

TEST(XyCut, TextTurnedOnItsSideSharesNoLineWithTheLinesBesideIt) {
  // Two paragraphs with indented first lines (0 and 3) and a strip turned on its side (5)
  // that starts above the first and runs down beside them all: the lines are read top
  // down, the strip after them.
  const std::vector<IntBox> boxes = {{83, 10, 300, 20}, {72, 23, 300, 33}, {72, 36, 200, 46},
                                     {83, 50, 300, 60}, {72, 63, 300, 73}, {150, 6, 152, 80}};
  const std::vector<std::uint64_t> indices = {0, 1, 2, 3, 4, 5};
  std::vector<Block> blocks;
  recursive_xy_cut(boxes, indices, blocks, 12.0F, {5});
  EXPECT_EQ(blocks, (std::vector<Block>{{0, 1, 2, 3, 4, 5}}));
}

TEST(XyCut, IntervalsFromPointsMatchTheDenseProfile) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> coordinate(-20, 200), count(0, 12), gap(1, 15);
  for (int round = 0; round < 500; ++round) {
    std::vector<IntBox> boxes(static_cast<std::size_t>(count(random)));
    for (auto& b : boxes) b = {coordinate(random), coordinate(random), coordinate(random), coordinate(random)};
    const int g = gap(random);
    for (int axis : {0, 1}) {
      EXPECT_EQ(projection_intervals(boxes, axis, g), split_projection_profile(projection_by_bboxes(boxes, axis), g))
          << round;
    }
  }
}

TEST(XyCut, HugeCoordinatesAndStrayBoxesStayBoundedAndPlaced) {
  const std::vector<IntBox> boxes = {
      {0, 0, 2147483647, 2147483647}, {10, 10, 50, 20}, {-2147483647, 5, 5, 6}, {5, 5, 5, 5}};
  auto blocks = xy_cut_blocks(boxes, {0, 1, 2, 3}, 12.0F);
  std::vector<std::uint64_t> all;
  for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::uint64_t>{0, 1, 2, 3}));

  std::vector<IntBox> many;
  for (int i = 0; i < 20'000; ++i) many.push_back({i * 3 % 600, i / 40 * 14, i * 3 % 600 + 2, i / 40 * 14 + 10});
  std::vector<std::uint64_t> indices(many.size());
  for (std::size_t i = 0; i < many.size(); ++i) indices[i] = i;
  std::size_t placed = 0;
  for (const auto& b : xy_cut_blocks(many, indices, 12.0F)) placed += b.size();
  EXPECT_EQ(placed, many.size());
}

TEST(XyCut, ColumnsOverAndUnderPageWideBlocks) {
  // Lines of two columns (10-100 and 110-200) every 12 units from `top`, `rows` of them.
  auto columns = [](std::int32_t top, int rows) {
    std::vector<IntBox> out;
    for (int r = 0; r < rows; ++r)
      for (std::int32_t x : {10, 110}) out.push_back({x, top + 12 * r, x + 90, top + 12 * r + 10});
    return out;
  };
  const CutCase cases[] = {
      // A footnote as wide as both columns, closer under them than the line-gap threshold.
      {"columns over a page-wide footnote", with(columns(10, 3), {{10, 48, 200, 56}, {10, 58, 200, 66}}),
       {{0, 2, 4}, {1, 3, 5}, {6, 7}}},
      // A wide table above the columns, then the columns.
      {"a page-wide block over columns", with({{10, 10, 200, 20}}, columns(23, 3)), {{0}, {1, 3, 5}, {2, 4, 6}}},
      // Both columns open with a figure of the same height: the gaps under them line up.
      {"gaps that line up in both columns",
       with({{20, 10, 90, 30}, {120, 10, 190, 30}}, columns(50, 2)),
       {{0}, {2, 4}, {1}, {3, 5}}},
      // The labels of a figure in a row, and the rows of a table: read row by row.
      {"a figure's labels", {{10, 10, 30, 20}, {50, 10, 70, 20}, {90, 10, 110, 20}, {130, 11, 150, 21}}, {{0, 1, 2, 3}}},
      // The bullets of a list, a gap under each item: every bullet stays with its item.
      {"bullets", {{10, 10, 14, 20}, {24, 10, 200, 20}, {10, 40, 14, 50}, {24, 40, 200, 50}}, {{0}, {1}, {2}, {3}}},
      // Two headings side by side stay in their columns.
      {"two headings of two columns", with({{10, 10, 40, 20}, {110, 10, 150, 20}}, columns(23, 2)),
       {{0, 2, 4}, {1, 3, 5}}},
      // A table of four cells a row whose middle gap lies under the gutter, right over
      // the columns: read whole, row by row, not in two halves with the columns.
      {"a table over two columns",
       with({{10, 10, 40, 20}, {55, 10, 85, 20}, {110, 10, 140, 20}, {155, 10, 185, 20}, {10, 22, 40, 32},
             {55, 22, 85, 32}, {110, 22, 140, 32}, {155, 22, 185, 32}},
            columns(35, 2)),
       {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 10}, {9, 11}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.boxes), c.blocks) << c.name;
}

TEST(XyCut, ASidebarBesideTheMainColumn) {
  // A narrow column (10-100) of seven lines and two beside a wide one (130-400) of seven
  // and eight, lines every 12 units from `top`, `shift` lower in the wide one; the gaps
  // between their parts meet, so a cut runs across both.
  auto page = [](std::int32_t shift) {
    std::vector<IntBox> out;
    auto lines = [&](std::int32_t left, std::int32_t right, std::int32_t top, int rows) {
      for (int r = 0; r < rows; ++r) out.push_back({left, top + 12 * r, right, top + 12 * r + 10});
    };
    lines(10, 100, 10, 7);
    lines(10, 100, 110, 2);
    lines(130, 400, 10 + shift, 7);
    lines(130, 400, 110 + shift, 8);
    return out;
  };
  auto run = [](std::uint64_t from, std::uint64_t to) {
    Block out;
    for (auto i = from; i < to; ++i) out.push_back(i);
    return out;
  };
  const CutCase cases[] = {
      // Its lines fall between the wide column's: a sidebar, read whole before the main
      // column, not by turns with it.
      {"a sidebar", page(5), {run(0, 7), run(7, 9), run(9, 16), run(16, 24)}},
      // Every line level with one of the wide column's: a table's names beside their
      // entries, read row by row.
      {"names beside their entries", page(0), {run(0, 7), run(9, 16), run(7, 9), run(16, 24)}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.boxes), c.blocks) << c.name;
}

TEST(XyCut, ThreeColumnsUnderPageWideLinesAndTables) {
  // Lines of three columns (10-100, 110-200, 210-300) every 12 units from `top`.
  auto columns = [](std::int32_t top, int rows) {
    std::vector<IntBox> out;
    for (int r = 0; r < rows; ++r)
      for (std::int32_t x : {10, 110, 210}) out.push_back({x, top + 12 * r, x + 90, top + 12 * r + 10});
    return out;
  };
  // A table's rows of six cells, two under each column, from `top`.
  auto table = [](std::int32_t top, int rows) {
    std::vector<IntBox> out;
    for (int r = 0; r < rows; ++r)
      for (std::int32_t x : {10, 60, 110, 160, 210, 260}) out.push_back({x, top + 12 * r, x + 30, top + 12 * r + 10});
    return out;
  };
  const CutCase cases[] = {
      // A heading across the columns, closer over them than the line-gap threshold.
      {"a page-wide heading over three columns", with({{10, 10, 290, 20}}, columns(23, 3)),
       {{0}, {1, 4, 7}, {2, 5, 8}, {3, 6, 9}}},
      // A table whose cell gaps lie under the gutters, right over the columns: read whole,
      // row by row, then the columns.
      {"a table over three columns", with(table(10, 2), columns(35, 2)),
       {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {12, 15}, {13, 16}, {14, 17}}},
      // The same under a page-wide caption.
      {"a caption and a table over three columns", with(with({{60, 0, 250, 8}}, table(10, 2)), columns(35, 2)),
       {{0}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {13, 16}, {14, 17}, {15, 18}}},
      // Narrow labels beside their values under a page-wide line stay row by row.
      {"labels and values under a page-wide line",
       {{10, 10, 300, 20}, {10, 23, 40, 33}, {60, 23, 300, 33}, {10, 35, 40, 45}, {60, 35, 300, 45}, {10, 47, 40, 57},
        {60, 47, 300, 57}},
       {{0, 1, 2, 3, 4, 5, 6}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.boxes), c.blocks) << c.name;
}

TEST(XyCut, AStampDownTheMarginJoinsNoRowsOfTheColumnsBesideIt) {
  // Three columns' lines, a page-wide footer under them and a stamp turned on its side in
  // the left margin, from the columns' feet down past the footer: each column is read to
  // its foot, then the footer, the stamp last.
  std::vector<IntBox> boxes;
  for (int r = 0; r < 8; ++r)
    for (std::int32_t x : {20, 120, 220}) boxes.push_back({x, 10 + 12 * r, x + 90, 20 + 12 * r});
  boxes.push_back({7, 120, 250, 124});
  boxes.push_back({2, 70, 5, 126});
  std::vector<std::uint64_t> indices(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) indices[i] = i;
  std::vector<Block> blocks;
  recursive_xy_cut(boxes, indices, blocks, 12.0F, {25});
  EXPECT_EQ(blocks, (std::vector<Block>{{0, 3, 6, 9, 12, 15, 18, 21},
                                        {1, 4, 7, 10, 13, 16, 19, 22},
                                        {2, 5, 8, 11, 14, 17, 20, 23},
                                        {24},
                                        {25}}));
}

}  // namespace
