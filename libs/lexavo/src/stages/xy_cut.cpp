#include "lexavo/stages/xy_cut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <stdexcept>

namespace lexavo::stages {
namespace {

std::int32_t start_of(const IntBox& b, int axis) { return axis == 0 ? b[0] : b[1]; }
std::int32_t end_of(const IntBox& b, int axis) { return axis == 0 ? b[2] : b[3]; }

std::int32_t truncate_to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0F) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

struct Work {
  std::vector<IntBox> boxes;
  std::vector<std::uint64_t> indices;
};

// The members of [start, end) by their start coordinate, keeping the list's order.
Work members_of(const Work& sorted, int axis, std::uint64_t start, std::uint64_t end) {
  Work out;
  for (std::size_t k = 0; k < sorted.boxes.size(); ++k) {
    const std::int64_t s = start_of(sorted.boxes[k], axis);
    if (s < 0 || static_cast<std::uint64_t>(s) < start || static_cast<std::uint64_t>(s) >= end) continue;
    out.boxes.push_back(sorted.boxes[k]);
    out.indices.push_back(sorted.indices[k]);
  }
  return out;
}

Work sorted_by(const Work& in, int axis) {
  std::vector<std::size_t> order(in.boxes.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return start_of(in.boxes[a], axis) < start_of(in.boxes[b], axis);
  });
  Work out;
  for (auto k : order) {
    out.boxes.push_back(in.boxes[k]);
    out.indices.push_back(in.indices[k]);
  }
  return out;
}

// A leaf read as text is read: line after line from the top, and left to right along a
// line. Boxes share a line when they overlap vertically by more than half the smaller
// height; `by_y` is ordered by top.
Work reading_order(Work by_y) {
  const std::size_t n = by_y.boxes.size();
  std::vector<std::size_t> order;
  order.reserve(n);
  std::size_t start = 0;
  auto close_line = [&](std::size_t end) {
    std::vector<std::size_t> line(end - start);
    std::iota(line.begin(), line.end(), start);
    std::stable_sort(line.begin(), line.end(),
                     [&](std::size_t a, std::size_t b) { return by_y.boxes[a][0] < by_y.boxes[b][0]; });
    order.insert(order.end(), line.begin(), line.end());
    start = end;
  };
  for (std::size_t k = 1; k < n; ++k) {
    const IntBox& head = by_y.boxes[start];
    const IntBox& b = by_y.boxes[k];
    const std::int64_t overlap = std::int64_t{std::min(head[3], b[3])} - std::max(head[1], b[1]);
    const std::int64_t smaller = std::min(std::int64_t{head[3]} - head[1], std::int64_t{b[3]} - b[1]);
    if (!(overlap > 0 && 2 * overlap > smaller)) close_line(k);
  }
  if (n > 0) close_line(n);
  Work out;
  for (auto k : order) {
    out.boxes.push_back(by_y.boxes[k]);
    out.indices.push_back(by_y.indices[k]);
  }
  return out;
}

}  // namespace

std::vector<std::int32_t> projection_by_bboxes(const std::vector<IntBox>& boxes, int axis) {
  if (boxes.empty()) return {};
  std::int32_t length = std::numeric_limits<std::int32_t>::min();
  for (const auto& b : boxes) length = std::max(length, end_of(b, axis));
  if (length <= 0) return {};
  std::vector<std::int32_t> profile(static_cast<std::size_t>(length), 0);
  for (const auto& b : boxes) {
    const auto s = start_of(b, axis), e = end_of(b, axis);
    if (s >= e) continue;
    for (std::int64_t p = std::max(s, 0); p < std::min(std::max(e, 0), length); ++p)
      ++profile[static_cast<std::size_t>(p)];
  }
  return profile;
}

std::optional<Intervals> split_projection_profile(const std::vector<std::int32_t>& values, std::int32_t min_gap) {
  std::vector<std::uint64_t> occupied;
  for (std::size_t p = 0; p < values.size(); ++p)
    if (values[p] > 0) occupied.push_back(p);
  if (occupied.empty()) return std::nullopt;
  Intervals out;
  out.first.push_back(occupied.front());
  for (std::size_t k = 1; k < occupied.size(); ++k) {
    if (static_cast<std::int64_t>(occupied[k] - occupied[k - 1]) > min_gap) {
      out.second.push_back(occupied[k - 1] + 1);
      out.first.push_back(occupied[k]);
    }
  }
  out.second.push_back(occupied.back() + 1);
  return out;
}

std::optional<Intervals> projection_intervals(const std::vector<IntBox>& boxes, int axis, std::int32_t min_gap) {
  // Occupied units are the union of [max(start, 0), end) over boxes with start < end.
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  for (const auto& b : boxes) {
    const std::int64_t s = start_of(b, axis), e = end_of(b, axis);
    if (s < e && e > 0) spans.emplace_back(std::max<std::int64_t>(s, 0), e);
  }
  if (spans.empty()) return std::nullopt;
  std::sort(spans.begin(), spans.end());
  // Contiguous occupied runs.
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  for (const auto& [s, e] : spans) {
    if (!runs.empty() && s <= runs.back().second) {
      runs.back().second = std::max(runs.back().second, e);
    } else {
      runs.emplace_back(s, e);
    }
  }
  Intervals out;
  if (min_gap < 1) {
    // Every occupied unit is its own interval; only those holding a start can have members.
    std::set<std::int64_t> starts;
    for (const auto& b : boxes) {
      const std::int64_t s = start_of(b, axis);
      if (s < 0) continue;
      for (const auto& [rs, re] : runs)
        if (s >= rs && s < re) starts.insert(s);
    }
    for (auto s : starts) {
      out.first.push_back(static_cast<std::uint64_t>(s));
      out.second.push_back(static_cast<std::uint64_t>(s + 1));
    }
    return out;
  }
  std::int64_t start = runs.front().first, end = runs.front().second;
  for (std::size_t k = 1; k < runs.size(); ++k) {
    // Cut when the next occupied unit lies more than min_gap after the last one.
    if (runs[k].first - (end - 1) > min_gap) {
      out.first.push_back(static_cast<std::uint64_t>(start));
      out.second.push_back(static_cast<std::uint64_t>(end));
      start = runs[k].first;
    }
    end = runs[k].second;
  }
  out.first.push_back(static_cast<std::uint64_t>(start));
  out.second.push_back(static_cast<std::uint64_t>(end));
  return out;
}

void recursive_xy_cut(const std::vector<IntBox>& boxes, const std::vector<std::uint64_t>& indices,
                      std::vector<Block>& result, float y_thr) {
  if (boxes.size() != indices.size())
    throw std::invalid_argument("recursive_xy_cut: boxes and indices differ in length");
  const std::int32_t vertical_gap = truncate_to_i32(y_thr);
  constexpr std::int32_t kHorizontalGap = 5;
  // Depth first without recursion: an item is a region still to cut or a finished
  // block; a region's children are pushed in reverse so they come off in order.
  struct Item {
    Work region;
    bool finished = false;
  };
  std::vector<Item> stack{Item{Work{boxes, indices}, false}};
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    if (item.finished) {
      result.push_back(std::move(item.region.indices));
      continue;
    }
    if (item.region.boxes.empty()) continue;
    const Work by_y = sorted_by(item.region, 1);
    auto bands = projection_intervals(by_y.boxes, 1, vertical_gap);
    if (!bands) continue;
    std::vector<Item> children;
    for (std::size_t b = 0; b < bands->first.size(); ++b) {
      Work band = members_of(by_y, 1, bands->first[b], bands->second[b]);
      if (band.boxes.empty()) continue;
      Work by_x = sorted_by(band, 0);
      auto columns = projection_intervals(by_x.boxes, 0, kHorizontalGap);
      if (!columns) continue;  // nothing with a positive extent: the band is dropped
      if (columns->first.size() == 1) {
        children.push_back(Item{reading_order(std::move(band)), true});
        continue;
      }
      for (std::size_t c = 0; c < columns->first.size(); ++c) {
        Work column = members_of(by_x, 0, columns->first[c], columns->second[c]);
        if (!column.boxes.empty()) children.push_back(Item{std::move(column), false});
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
}

std::vector<Block> xy_cut_blocks(const std::vector<IntBox>& boxes, const std::vector<std::uint64_t>& indices,
                                 float y_thr) {
  std::vector<Block> blocks;
  recursive_xy_cut(boxes, indices, blocks, y_thr);
  std::set<std::uint64_t> placed;
  for (const auto& block : blocks) placed.insert(block.begin(), block.end());
  Block rest;
  for (auto index : indices)
    if (!placed.count(index)) rest.push_back(index);
  if (!rest.empty()) blocks.push_back(std::move(rest));
  return blocks;
}

}  // namespace lexavo::stages
