#pragma once
// Reading-order blocks of a page by recursive projection cuts: bands where the boxes
// leave a vertical gap wider than the line-gap threshold, columns where a band leaves
// a horizontal gap of at least 5 units, recursively.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace lexavo::stages {

using IntBox = std::array<std::int32_t, 4>;  // x0, y0, x1, y1
using Block = std::vector<std::uint64_t>;
using Intervals = std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>;  // starts, ends (exclusive)

// Counts of boxes covering each unit [p, p + 1) of the axis (0: x, 1: y), up to the
// largest end. Memory grows with that coordinate: for small, trusted coordinates only.
std::vector<std::int32_t> projection_by_bboxes(const std::vector<IntBox>& boxes, int axis);
// Runs of occupied entries separated by more than `min_gap` empty ones; none when no
// entry is occupied.
std::optional<Intervals> split_projection_profile(const std::vector<std::int32_t>& values, std::int32_t min_gap);

// The intervals that splitting the boxes' projection would give, computed from the
// boxes' sorted start and end points (memory by box count, whatever the coordinates).
// With `min_gap` below 1 only the units holding some box's start are listed.
std::optional<Intervals> projection_intervals(const std::vector<IntBox>& boxes, int axis, std::int32_t min_gap);

// Appends the blocks of the boxes to `result` in reading order (depth first, without
// recursion). `boxes` and `indices` are parallel lists. Inside a block the boxes are
// read line by line from the top, left to right along a line, so an indented first
// line stays at the head of its paragraph; the `crosswise` indices (text set across the
// lines, turned on its side) are read after the lines beside them.
void recursive_xy_cut(const std::vector<IntBox>& boxes, const std::vector<std::uint64_t>& indices,
                      std::vector<Block>& result, float y_thr, const std::set<std::uint64_t>& crosswise = {});

// The box of the line the lone mark at `mark` heads: the nearest box on its right, level
// with it and no further from it than five of its heights, that is none of the `marks`.
std::optional<std::size_t> line_headed_by(const std::vector<IntBox>& boxes, const std::vector<std::uint64_t>& indices,
                                          std::size_t mark, const std::set<std::uint64_t>& marks);

// `recursive_xy_cut`, then the indices that fell in no block (boxes of no extent or
// with negative starts) as one last block in input order. Each of the `marks` (an item's
// mark standing alone) that heads a line on its right is read right before that line.
std::vector<Block> xy_cut_blocks(const std::vector<IntBox>& boxes, const std::vector<std::uint64_t>& indices,
                                 float y_thr, const std::set<std::uint64_t>& crosswise = {},
                                 const std::set<std::uint64_t>& marks = {});

}  // namespace lexavo::stages
