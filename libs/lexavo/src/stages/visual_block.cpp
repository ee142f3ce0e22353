#include "lexavo/stages/visual_block.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numeric>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "lexavo/stages/body_font.hpp"
#include "lexavo/stages/patterns.hpp"

namespace lexavo::stages {
namespace {

// Orders numbers ascending with NaN after every number.
bool before(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}
bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

FBox union_of(const FBox& a, const FBox& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

std::vector<pipeline::Paragraph> members(const Block& block, const std::vector<pipeline::Paragraph>& paragraphs) {
  std::vector<pipeline::Paragraph> out;
  for (auto i : block) out.push_back(paragraphs.at(i));
  return out;
}

// The fragments of a block's first `lines` printed lines as one paragraph, in the
// block's order.
pipeline::Paragraph first_lines(const Block& block, const std::vector<pipeline::Paragraph>& paragraphs,
                                std::size_t lines) {
  pipeline::Paragraph opening = paragraphs.at(block.front());
  std::size_t seen = 1;
  for (std::size_t k = 1; k < block.size(); ++k) {
    const auto& q = paragraphs.at(block[k]);
    if (q.meta.bbox.empty() || opening.meta.bbox.empty()) break;
    if (!same_line(opening.meta.bbox.back(), q.meta.bbox.front()) && ++seen > lines) break;
    opening.spans.insert(opening.spans.end(), q.spans.begin(), q.spans.end());
    opening.meta.bbox.push_back(q.meta.bbox.front());
  }
  return opening;
}

// Whether most letters of the page's text run right to left: its columns are read
// from the right. Counted here rather than taken from the parsing library, whose PDF
// reader weighs each word by its first strong letter to order the words of mixed lines:
// the tree carries no direction, this stage reorders trees of every reader, and a
// column's order follows the bulk of its letters, long quoted words included.
bool mostly_right_to_left(const std::vector<pipeline::Paragraph>& paragraphs) {
  std::size_t left = 0, right = 0;
  for (const auto& q : paragraphs) {
    const std::string text = q.get_raw_text();
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
      UChar32 c = 0;
      U8_NEXT(s, i, length, c);
      const auto d = u_charDirection(c);
      left += d == U_LEFT_TO_RIGHT;
      right += d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
    }
  }
  return right > left;
}

struct Placed {
  Block block;
  FBox box{};
  std::vector<BlockFeature> features;
};

}  // namespace

std::pair<std::vector<Block>, std::vector<FBox>> sort_and_unzip(std::vector<Block> blocks, std::vector<FBox> boxes) {
  const std::size_t n = std::min(blocks.size(), boxes.size());
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (!same(boxes[a][1], boxes[b][1])) return before(boxes[a][1], boxes[b][1]);
    return before(boxes[a][0], boxes[b][0]);
  });
  std::pair<std::vector<Block>, std::vector<FBox>> out;
  for (auto k : order) {
    out.first.push_back(std::move(blocks[k]));
    out.second.push_back(boxes[k]);
  }
  return out;
}

bool VisualBlock::should_merge_to_pre_v1(const BlockFeature& previous, const BlockFeature& current,
                                         const FBox& previous_box, const FBox& current_box) const {
  const auto m = extractor.feats_between_blocks(previous, current, previous_box, current_box);
  if (m.type_diff) return false;
  return m.horizon_pos == "left" && previous.last_right_gap < 2.0F && current.first_indent < 3.0F;
}

std::vector<Block> VisualBlock::block_reorder(std::vector<Block> blocks, std::vector<FBox> boxes,
                                              const std::vector<pipeline::Paragraph>& paragraphs) const {
  if (paragraphs.empty()) return {};
  const std::size_t n = std::min(blocks.size(), boxes.size());
  blocks.resize(n);
  boxes.resize(n);
  if (n == 0) return {};
  const float page_width = paragraphs.front().meta.page_width;
  std::vector<bool> several_lines;
  for (const auto& b : blocks) {
    std::size_t lines = 0;
    const FBox* last = nullptr;
    for (auto i : b) {
      const auto& q = paragraphs.at(i);
      if (q.meta.bbox.empty()) continue;
      if (!last || !same_line(*last, q.meta.bbox.front())) ++lines;
      last = &q.meta.bbox.front();
    }
    several_lines.push_back(lines >= 3);
  }
  const auto layout = extractor.multi_column_layout(boxes, page_width, several_lines);
  auto feature_of = [&](const Block& b, const FBox& box) {
    return extractor.single_block_feats(members(b, paragraphs), box);
  };
  auto first_paragraph = [&](const Block& b) -> const pipeline::Paragraph& { return paragraphs.at(b.front()); };

  if (layout.columns == 1) {
    std::vector<Placed> out;
    out.push_back({blocks[0], boxes[0], {feature_of(blocks[0], boxes[0])}});
    BlockFeature previous = out.back().features.front();
    FBox previous_box = boxes[0];
    Placed rotated;
    for (std::size_t i = 1; i < n; ++i) {
      if (blocks[i].empty()) continue;
      const BlockFeature feature = feature_of(blocks[i], boxes[i]);
      if (effective_rotation(first_paragraph(blocks[i])) != 0.0F) {
        rotated.block.insert(rotated.block.end(), blocks[i].begin(), blocks[i].end());
        rotated.box = rotated.features.empty() ? boxes[i] : union_of(rotated.box, boxes[i]);
        rotated.features.push_back(feature);
        continue;
      }
      const auto m = extractor.feats_between_blocks(previous, feature, previous_box, boxes[i]);
      bool join = false;
      if (m.type_diff) {
        join = false;
      } else if (m.verti_pos == "same") {
        join = true;
      } else if (previous.rotation == 90.0F && feature.rotation == 90.0F) {
        join = true;
      } else if (m.verti_pos == "up" && (!m.block_dist || *m.block_dist < 30.0) && previous.line_count < 4 &&
                 std::max(previous_box[0], boxes[i][0]) <= std::min(previous_box[2], boxes[i][2]) &&
                 feature.line_count < 4) {
        join = true;
      }
      if (join) {
        auto& last = out.back();
        last.block.insert(last.block.end(), blocks[i].begin(), blocks[i].end());
        last.box = union_of(last.box, boxes[i]);
        last.features.push_back(feature);
      } else {
        out.push_back({blocks[i], boxes[i], {feature}});
      }
      previous = feature;
      previous_box = boxes[i];
    }
    if (!rotated.block.empty()) out.push_back(std::move(rotated));
    std::vector<Block> result;
    for (auto& p : out) result.push_back(std::move(p.block));
    return result;
  }

  // Several columns.
  float min_x0 = boxes[0][0], max_x1 = boxes[0][2];
  for (const auto& b : boxes) {
    min_x0 = std::min(min_x0, b[0]);
    max_x1 = std::max(max_x1, b[2]);
  }
  std::vector<Block> group_blocks[4];  // spanning, left, middle, right
  std::vector<FBox> group_boxes[4];
  for (std::size_t i = 0; i < n; ++i) {
    Block b = blocks[i];
    std::sort(b.begin(), b.end());
    const auto& x = boxes[i];
    int g = 0;
    if (layout.columns == 2) {
      g = x[2] < layout.middle ? 1 : x[0] > layout.middle ? 3 : 0;
    } else {
      g = column_third(x, min_x0, max_x1);
    }
    group_blocks[g].push_back(std::move(b));
    group_boxes[g].push_back(x);
  }
  // Over three or more columns a block narrower than a column (a centred title, its
  // authors' line, a table's cells, a page number) can fall inside one third: where it
  // stands above the text of both other columns (their first block of several lines, or
  // two lines about as wide as the column one under the other: a poster's columns are
  // of one-line blocks) it is read before them, as a block across the columns is.
  if (layout.columns >= 3) {
    const float column_width = (max_x1 - min_x0) / 3.0F;
    float top[4];
    for (int g = 1; g < 4; ++g) {
      top[g] = std::numeric_limits<float>::infinity();
      std::vector<std::size_t> down(group_boxes[g].size());
      std::iota(down.begin(), down.end(), std::size_t{0});
      std::stable_sort(down.begin(), down.end(),
                       [&](std::size_t a, std::size_t b) { return group_boxes[g][a][1] < group_boxes[g][b][1]; });
      std::size_t wide_run = 0;
      for (std::size_t d = 0; d < down.size(); ++d) {
        const auto& x = group_boxes[g][down[d]];
        wide_run = x[2] - x[0] >= 0.8F * column_width ? wide_run + 1 : 0;
        if (group_blocks[g][down[d]].size() >= 3) top[g] = std::min(top[g], x[1]);
        if (wide_run == 2) top[g] = std::min(top[g], group_boxes[g][down[d - 1]][1]);
      }
    }
    for (int g = 1; g < 4; ++g) {
      float others = std::numeric_limits<float>::infinity();
      for (int h = 1; h < 4; ++h)
        if (h != g) others = std::min(others, top[h]);
      if (!std::isfinite(others)) continue;
      for (std::size_t k = 0; k < group_blocks[g].size();) {
        if (group_boxes[g][k][3] < others) {
          group_blocks[0].push_back(std::move(group_blocks[g][k]));
          group_boxes[0].push_back(group_boxes[g][k]);
          group_blocks[g].erase(group_blocks[g].begin() + static_cast<std::ptrdiff_t>(k));
          group_boxes[g].erase(group_boxes[g].begin() + static_cast<std::ptrdiff_t>(k));
        } else {
          ++k;
        }
      }
    }
  }
  struct Entry {
    Block block;
    FBox box;
    BlockFeature feature;
  };
  std::deque<Entry> spanning, columns;
  const bool right_to_left = mostly_right_to_left(paragraphs);
  // Whether box `a` ends before `b` starts, across the page in reading order.
  const auto ends_before = [&](const FBox& a, const FBox& b) { return right_to_left ? a[0] > b[2] : a[2] < b[0]; };
  for (int group : {0, 1, 2, 3}) {
    const int g = right_to_left && group > 0 ? 4 - group : group;
    auto [sorted_blocks, sorted_boxes] = sort_and_unzip(std::move(group_blocks[g]), std::move(group_boxes[g]));
    for (std::size_t k = 0; k < sorted_blocks.size(); ++k) {
      if (sorted_blocks[k].empty()) continue;
      Entry e{std::move(sorted_blocks[k]), sorted_boxes[k], {}};
      e.feature = feature_of(e.block, e.box);
      (g == 0 ? spanning : columns).push_back(std::move(e));
    }
  }
  // A footnote opens with its mark; at the top of a page (where reference entries and
  // paragraphs run on from the page before) it must also be smaller than the page's text.
  BodyFontCounter counter(kLineOfTextChars);
  for (const auto& q : paragraphs) counter.add(q);
  const auto body = counter.body();
  auto footnote_block = [&](const BlockFeature& F, const Block& block, const FBox& box) {
    if (!F.is_footnote_block) return false;
    const auto& first = paragraphs.at(block.front());
    if (!extractor.single_paragraph_feats(first, box).is_footnote) return false;
    const bool at_bottom = F.norm_bbox[3] > 0.85F;
    return at_bottom || (body && first.get_avg_font_size().value_or(0.0F) < body->size - 0.5F);
  };
  // Only running text goes on from the block before: a first line about as wide as that
  // block's column, no figure label, no caption, and no row of a table's cells on its
  // first two lines (a head row of words over rows of figures, atop the next column).
  auto opens_with_running_text = [&](const Block& block, const FBox& before) {
    const auto& first = paragraphs.at(block.front());
    const auto& b = first.meta.bbox.front();
    return !patterns::IMG_MATCHER().is_match(first.get_raw_text()) && b[2] - b[0] >= 0.6F * (before[2] - before[0]) &&
           !set_as_cells(first_lines(block, paragraphs, 2), kCellGapEms);
  };
  std::vector<Placed> main;
  std::vector<Block> set_aside;
  bool last_from_columns = false;
  auto place = [&](Entry e) { main.push_back({std::move(e.block), e.box, {std::move(e.feature)}}); };
  auto join_or_place = [&](Entry e) {
    if (last_from_columns && !main.empty() && opens_with_running_text(e.block, main.back().box) &&
        should_merge_to_pre_v1(main.back().features.back(), e.feature, main.back().box, e.box)) {
      auto& last = main.back();
      last.block.insert(last.block.end(), e.block.begin(), e.block.end());
      last.box = e.box;  // the last placed box
      last.features.push_back(std::move(e.feature));
    } else {
      place(std::move(e));
    }
    last_from_columns = true;
  };
  auto take = [](std::deque<Entry>& q) {
    Entry e = std::move(q.front());
    q.pop_front();
    return e;
  };
  while (!spanning.empty() && !columns.empty()) {
    const Entry& S = spanning.front();
    const Entry& C = columns.front();
    const auto& lead = paragraphs.at(*std::min_element(S.block.begin(), S.block.end()));
    if (effective_rotation(lead) != 0.0F || lead.paragraph_type == pipeline::ParagraphType::Path) {
      set_aside.push_back(take(spanning).block);
      if (!columns.empty()) {
        place(take(columns));
        last_from_columns = true;
      }
    } else if (C.feature.rotation != 0.0F) {
      // Turned text (a stamp down the margin) is read after the page's text; the
      // column's text runs on past it.
      set_aside.push_back(take(columns).block);
    } else if (footnote_block(C.feature, C.block, C.box) || C.feature.is_page_number_block) {
      set_aside.push_back(take(columns).block);
      if (!columns.empty()) {
        place(take(columns));
        last_from_columns = true;
      }
    } else if (ends_before(S.box, C.box) || S.box[3] < C.box[1]) {
      place(take(spanning));
      last_from_columns = false;
    } else if (ends_before(C.box, S.box) || C.box[3] < S.box[1]) {
      join_or_place(take(columns));
    } else {
      place(take(spanning));
    }
  }
  while (!spanning.empty()) place(take(spanning));
  while (!columns.empty()) {
    Entry e = take(columns);
    const auto& F = e.feature;
    if (F.rotation != 0.0F || footnote_block(F, e.block, e.box) || F.is_page_number_block ||
        F.paragraph_type == pipeline::ParagraphType::Path) {
      set_aside.push_back(std::move(e.block));
    } else {
      join_or_place(std::move(e));
    }
  }
  std::vector<Block> result;
  for (auto& p : main) result.push_back(std::move(p.block));
  for (auto& b : set_aside) result.push_back(std::move(b));
  return result;
}

}  // namespace lexavo::stages
