#include "lexavo/stages/xy_cut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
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

// A line of running text: ten times as wide as it is high or more (a figure's labels,
// a table's cells and numbers are not).
bool running_line(const IntBox& b) { return std::int64_t{b[2]} - b[0] >= 10 * (std::int64_t{b[3]} - b[1]); }

// A leaf read as text is read: line after line from the top, and left to right along a
// line. Boxes share a line when they overlap vertically by more than half the smaller
// height; `by_y` is ordered by top. Text set across the lines (a strip turned on its side
// that a figure's graphic draws past its own box) beside two lines of running text or
// more shares no line with them: were it to head one, every line it stands beside would
// join that line and be read by its left edge (an indented first line after the rest of
// its paragraph). It follows the leaf's lines, in lines of its own. Beside a figure's
// labels it is read among them, as their axis's title.
Work reading_order(Work by_y, const std::set<std::uint64_t>& crosswise) {
  auto beside_running_text = [&](const IntBox& strip) {
    std::size_t lines = 0;
    for (std::size_t k = 0; k < by_y.boxes.size(); ++k) {
      const IntBox& b = by_y.boxes[k];
      const std::int64_t overlap = std::int64_t{std::min(strip[3], b[3])} - std::max(strip[1], b[1]);
      lines += !crosswise.count(by_y.indices[k]) && running_line(b) && 2 * overlap > std::int64_t{b[3]} - b[1];
    }
    return lines >= 2;
  };
  std::vector<std::size_t> upright, across;
  for (std::size_t k = 0; k < by_y.boxes.size(); ++k)
    (crosswise.count(by_y.indices[k]) && beside_running_text(by_y.boxes[k]) ? across : upright).push_back(k);
  std::vector<std::size_t> order;
  order.reserve(by_y.boxes.size());
  auto read_lines = [&](const std::vector<std::size_t>& members) {
    std::size_t start = 0;
    auto close_line = [&](std::size_t end) {
      std::vector<std::size_t> line(members.begin() + static_cast<std::ptrdiff_t>(start),
                                    members.begin() + static_cast<std::ptrdiff_t>(end));
      std::stable_sort(line.begin(), line.end(),
                       [&](std::size_t a, std::size_t b) { return by_y.boxes[a][0] < by_y.boxes[b][0]; });
      order.insert(order.end(), line.begin(), line.end());
      start = end;
    };
    for (std::size_t k = 1; k < members.size(); ++k) {
      const IntBox& head = by_y.boxes[members[start]];
      const IntBox& b = by_y.boxes[members[k]];
      const std::int64_t overlap = std::int64_t{std::min(head[3], b[3])} - std::max(head[1], b[1]);
      const std::int64_t smaller = std::min(std::int64_t{head[3]} - head[1], std::int64_t{b[3]} - b[1]);
      if (!(overlap > 0 && 2 * overlap > smaller)) close_line(k);
    }
    if (!members.empty()) close_line(members.size());
  };
  read_lines(upright);
  read_lines(across);
  Work out;
  for (auto k : order) {
    out.boxes.push_back(by_y.boxes[k]);
    out.indices.push_back(by_y.indices[k]);
  }
  return out;
}

using Gap = std::pair<std::int64_t, std::int64_t>;  // [start, end) of empty units

// The gaps between the columns of a cut.
std::vector<Gap> gaps_of(const Intervals& columns) {
  std::vector<Gap> out;
  for (std::size_t c = 0; c + 1 < columns.first.size(); ++c)
    out.emplace_back(static_cast<std::int64_t>(columns.second[c]), static_cast<std::int64_t>(columns.first[c + 1]));
  return out;
}

bool inside(const Gap& narrow, const Gap& wide) { return wide.first <= narrow.first && narrow.second <= wide.second; }

// The gap lies about the middle of [left, right) (its centre within the middle fifth), as
// the gutter of two text columns does; the gaps of a table, a list or code lie elsewhere.
bool in_the_middle(const Gap& gap, std::int64_t left, std::int64_t right) {
  const std::int64_t twice_centre = gap.first + gap.second, width = right - left;
  return 10 * (twice_centre - 2 * left) >= 8 * width && 10 * (twice_centre - 2 * left) <= 12 * width;
}

// Two bands of two columns each, every column a fifth of the page's text wide or more
// (not a list's bullets), whose gutters line up (the narrower lies inside the wider) about
// the middle of the page's text: their columns run on from one band into the other.
bool gutters_line_up(const Intervals& a, const Intervals& b, std::int64_t text_left, std::int64_t text_right) {
  if (a.first.size() != 2 || b.first.size() != 2) return false;
  for (const Intervals* cut : {&a, &b})
    for (std::size_t c = 0; c < 2; ++c)
      if (5 * static_cast<std::int64_t>(cut->second[c] - cut->first[c]) < text_right - text_left) return false;
  const Gap ga = gaps_of(a).front(), gb = gaps_of(b).front();
  return (inside(ga, gb) || inside(gb, ga)) && in_the_middle(ga, text_left, text_right) &&
         in_the_middle(gb, text_left, text_right);
}

// Whether the rows' lines on either side of a gap off the band's middle are a main
// column's and a sidebar's: three lines or more on each side about as wide as the side
// (running text, not a form's labels or a table's cells), the main side's set full, and
// the shorter side's lines,
// three in four, not level with the other side's (a table's rows are; a sidebar's lines
// fall where its own text puts them).
bool beside_a_sidebar(const std::vector<Work>& rows, const Gap& gap, std::int64_t left, std::int64_t right) {
  std::vector<IntBox> sides[2];
  for (const auto& row : rows)
    for (const auto& b : row.boxes) {
      if (b[2] <= gap.first) sides[0].push_back(b);
      else if (b[0] >= gap.second) sides[1].push_back(b);
    }
  const std::int64_t widths[2] = {gap.first - left, right - gap.second};
  for (int k = 0; k < 2; ++k) {
    const auto wide = std::count_if(sides[k].begin(), sides[k].end(), [&](const IntBox& b) {
      return 4 * (std::int64_t{b[2]} - b[0]) >= 3 * widths[k];
    });
    if (wide < 3) return false;
  }
  // The main text's side (the wider) is set full: two lines in three reach across it, as
  // a paragraph's lines do and a table's first column's do not.
  const int main_side = widths[0] >= widths[1] ? 0 : 1;
  const auto full = std::count_if(sides[main_side].begin(), sides[main_side].end(), [&](const IntBox& b) {
    return 10 * (std::int64_t{b[2]} - b[0]) >= 9 * widths[main_side];
  });
  if (3 * static_cast<std::size_t>(full) < 2 * sides[main_side].size()) return false;
  const bool fewer = sides[0].size() > sides[1].size();
  const auto level = std::count_if(sides[fewer].begin(), sides[fewer].end(), [&](const IntBox& a) {
    return std::any_of(sides[!fewer].begin(), sides[!fewer].end(),
                       [&](const IntBox& b) { return std::abs(a[1] - b[1]) <= 1 || std::abs(a[3] - b[3]) <= 1; });
  });
  return 4 * static_cast<std::size_t>(level) < 3 * sides[fewer].size();
}

// The gutters of the text columns of a band's rows: the gaps that the most rows' gaps
// hold, the most held first, as long as each is held by at least half as many rows as
// the first (gaps between table cells or figure labels are held by a few rows only),
// for two or three columns, each gutter about where the band's width divides evenly
// (the centre within a fifth of a column of it) or, of two, beside a sidebar, each column a fifth of the page's text
// wide or more and holding a line half its width or wider (narrow labels, bullets and
// cells are no text columns). Sorted left to right; none when the rows show no such
// columns.
std::optional<std::vector<Gap>> text_gutters(const std::vector<Work>& rows, const std::vector<std::optional<Intervals>>& cuts,
                                             std::int64_t left, std::int64_t right, std::int64_t text_width) {
  struct Held {
    Gap gap;
    std::size_t rows = 0;
  };
  // Candidates are the gaps of rows of two or three pieces, as lines of text columns
  // make (a table's rows of many cells would make the count grow with their square).
  std::vector<Held> candidates;
  for (const auto& cut : cuts) {
    if (!cut || cut->first.size() < 2 || cut->first.size() > 3) continue;
    for (const auto& g : gaps_of(*cut)) {
      if (std::any_of(candidates.begin(), candidates.end(), [&](const Held& h) { return h.gap == g; })) continue;
      Held h{g, 0};
      for (const auto& other : cuts)
        if (other)
          for (const auto& o : gaps_of(*other)) h.rows += inside(g, o) ? 1 : 0;
      candidates.push_back(h);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Held& a, const Held& b) { return a.rows > b.rows; });
  if (candidates.empty() || candidates.front().rows < 2) return std::nullopt;
  std::vector<Gap> gutters;
  for (const auto& c : candidates) {
    if (2 * c.rows < candidates.front().rows || gutters.size() == 2) break;
    if (std::none_of(gutters.begin(), gutters.end(),
                     [&](const Gap& g) { return c.gap.first < g.second && g.first < c.gap.second; }))
      gutters.push_back(c.gap);
  }
  std::sort(gutters.begin(), gutters.end());
  const auto columns = static_cast<std::int64_t>(gutters.size() + 1);
  const std::int64_t width = right - left;
  for (std::int64_t k = 1; k < columns; ++k) {
    const Gap& g = gutters[static_cast<std::size_t>(k - 1)];
    // |centre - (left + k * width / columns)| <= width / (5 * columns), in whole units
    const std::int64_t off = columns * (g.first + g.second - 2 * left) - 2 * k * width;
    if (5 * std::abs(off) > 2 * width && !(columns == 2 && beside_a_sidebar(rows, g, left, right))) return std::nullopt;
  }
  for (std::int64_t k = 0; k < columns; ++k) {
    const std::int64_t from = k == 0 ? left : gutters[static_cast<std::size_t>(k - 1)].second;
    const std::int64_t to = k + 1 == columns ? right : gutters[static_cast<std::size_t>(k)].first;
    std::int64_t widest = 0;
    for (const auto& row : rows)
      for (const auto& b : row.boxes)
        if (b[0] >= from && b[2] <= to) widest = std::max<std::int64_t>(widest, std::int64_t{b[2]} - b[0]);
    if (2 * widest < to - from || 5 * (to - from) < text_width) return std::nullopt;
  }
  return gutters;
}

// How a row of a band set in columns lies: inside the columns, across them (a line
// crosses a gutter), or as a table's row whose cell gaps happen to lie under the
// gutters (pieces in every column, two inside one, all on one line, and none three
// quarters of its column wide as running text is; an index's entries, dot leaders and
// numbers do not share their line's top and bottom).
enum class RowKind { InColumns, Across, TableRow };

RowKind row_kind(const Work& row, const std::vector<Gap>& gutters, std::int64_t left, std::int64_t right) {
  std::vector<std::size_t> pieces(gutters.size() + 1, 0);
  bool text_wide = false, one_line = true;
  for (const auto& b : row.boxes) {
    one_line = one_line && std::abs(b[1] - row.boxes.front()[1]) <= 1 && std::abs(b[3] - row.boxes.front()[3]) <= 1;
    std::size_t column = 0;
    for (const auto& g : gutters) {
      if (b[0] < g.second && b[2] > g.first) return RowKind::Across;
      if (b[0] >= g.second) ++column;
    }
    const std::int64_t from = column == 0 ? left : gutters[column - 1].second;
    const std::int64_t to = column == gutters.size() ? right : gutters[column].first;
    ++pieces[column];
    text_wide = text_wide || 4 * (std::int64_t{b[2]} - b[0]) >= 3 * (to - from);
  }
  const bool cells = std::any_of(pieces.begin(), pieces.end(), [](std::size_t n) { return n >= 2; }) &&
                     std::none_of(pieces.begin(), pieces.end(), [](std::size_t n) { return n == 0; });
  return !text_wide && one_line && cells ? RowKind::TableRow : RowKind::InColumns;
}

// A part of a band: rows of one kind, to be cut again, or a table's rows, read row by row.
struct BandPart {
  Work rows;
  bool table = false;
};

// A band whose upper or lower part is set in columns under or over a block as wide as
// the band (a heading or a running head over the columns, a footnote under them, a wide
// table or figure, a table whose cell gaps lie under the gutters): the parts, cut at the
// empty rows between them, top down; none when the band holds no such columns.
// `one_column`: no gap runs through the whole band; `text_width`: the page's.
std::optional<std::vector<BandPart>> columns_and_spanning(const Work& by_y, bool one_column, std::int64_t text_width,
                                                          const std::set<std::uint64_t>& in_margin) {
  // The rows are those of the lines: text turned on its side in the page's margin (a
  // stamp run down its edge) spans many of them and would make them one, read line by
  // line across the columns beside it. It is read after the band's parts. (A figure's
  // turned axis title stays: it ties the figure's labels into rows of their own.)
  Work upright, turned;
  for (std::size_t k = 0; k < by_y.boxes.size(); ++k) {
    Work& to = in_margin.count(by_y.indices[k]) ? turned : upright;
    to.boxes.push_back(by_y.boxes[k]);
    to.indices.push_back(by_y.indices[k]);
  }
  auto rows = projection_intervals(upright.boxes, 1, 1);
  if (!rows || rows->first.size() < 3) return std::nullopt;
  std::vector<Work> members;
  for (std::size_t r = 0; r < rows->first.size(); ++r) members.push_back(members_of(upright, 1, rows->first[r], rows->second[r]));
  std::vector<std::optional<Intervals>> cuts;
  std::int64_t left = std::numeric_limits<std::int64_t>::max(), right = std::numeric_limits<std::int64_t>::min();
  for (std::size_t r = 0; r < members.size(); ++r) {
    cuts.push_back(projection_intervals(members[r].boxes, 0, 5));
    for (const auto& b : members[r].boxes) {
      left = std::min<std::int64_t>(left, b[0]);
      right = std::max<std::int64_t>(right, b[2]);
    }
  }
  const auto gutters = text_gutters(members, cuts, left, right, text_width);
  if (!gutters) return std::nullopt;
  std::vector<RowKind> kinds;
  for (const auto& row : members) kinds.push_back(row_kind(row, *gutters, left, right));
  // A sidebar beside the main text's first lines, the main text running on under it across
  // the band (no line crosses the gutter between the sidebar's first and last rows, as a
  // table's wide rows do): the main text beside the sidebar, then under it (its lines of
  // another width), then the sidebar (the lines wholly on its side of the gutter).
  if (one_column && gutters->size() == 1 && !in_the_middle(gutters->front(), left, right)) {
    const Gap g = gutters->front();
    const bool on_right = right - g.second < g.first - left;
    auto in_sidebar = [&](const IntBox& b) { return on_right ? b[0] >= g.second : b[2] <= g.first; };
    std::optional<std::size_t> first, last;
    for (std::size_t r = 0; r < members.size(); ++r)
      if (std::any_of(members[r].boxes.begin(), members[r].boxes.end(), in_sidebar)) {
        if (!first) first = r;
        last = r;
      }
    bool crossed = false;
    for (std::size_t r = first.value_or(0); first && r <= *last; ++r) crossed = crossed || kinds[r] == RowKind::Across;
    if (first && !crossed) {
      std::int32_t sidebar_bottom = std::numeric_limits<std::int32_t>::min();
      for (const auto& b : upright.boxes)
        if (in_sidebar(b)) sidebar_bottom = std::max(sidebar_bottom, b[3]);
      std::vector<BandPart> parts(3);
      for (std::size_t k = 0; k < upright.boxes.size(); ++k) {
        const auto& b = upright.boxes[k];
        Work& to = parts[in_sidebar(b) ? 2 : b[1] < sidebar_bottom ? 0 : 1].rows;
        to.boxes.push_back(b);
        to.indices.push_back(upright.indices[k]);
      }
      if (!turned.boxes.empty()) parts.push_back({std::move(turned), false});
      return parts;
    }
  }
  // A table has a head row and a body: a lone row of that shape is a caption of two
  // lines beside the end of a paragraph, or a figure's labels.
  for (std::size_t r = 0; r < kinds.size(); ++r)
    if (kinds[r] == RowKind::TableRow && (r == 0 || kinds[r - 1] != RowKind::TableRow) &&
        (r + 1 == kinds.size() || kinds[r + 1] != RowKind::TableRow))
      kinds[r] = RowKind::InColumns;
  if (std::all_of(kinds.begin(), kinds.end(), [](RowKind k) { return k != RowKind::InColumns; }) ||
      std::all_of(kinds.begin(), kinds.end(), [](RowKind k) { return k == RowKind::InColumns; }))
    return std::nullopt;
  // A band the columns' gaps already cut is only read in parts for a table's rows.
  if (!one_column && std::none_of(kinds.begin(), kinds.end(), [](RowKind k) { return k == RowKind::TableRow; }))
    return std::nullopt;
  std::vector<BandPart> parts;
  for (std::size_t r = 0; r < members.size(); ++r) {
    if (r == 0 || kinds[r] != kinds[r - 1]) parts.push_back({{}, kinds[r] == RowKind::TableRow});
    auto& part = parts.back().rows;
    part.boxes.insert(part.boxes.end(), members[r].boxes.begin(), members[r].boxes.end());
    part.indices.insert(part.indices.end(), members[r].indices.begin(), members[r].indices.end());
  }
  if (!turned.boxes.empty()) parts.push_back({std::move(turned), false});
  return parts;
}

// A band of a region cut across: its members and the columns its boxes leave.
struct Band {
  Work members;  // by top
  Intervals columns;
};

// Whether a side of a sidebar's gutter holds running text: six lines or more, and half
// its lines or more, about as wide as the side (the labels of a form, a list of dates or
// a table's short cells are none, nor a few rows of a table), the side a fifth of the
// page's text wide or more.
bool holds_running_text(const std::vector<IntBox>& boxes, std::int64_t text_width) {
  if (boxes.empty()) return false;
  std::int64_t left = boxes.front()[0], right = boxes.front()[2];
  for (const auto& b : boxes) {
    left = std::min<std::int64_t>(left, b[0]);
    right = std::max<std::int64_t>(right, b[2]);
  }
  if (5 * (right - left) < text_width) return false;
  const auto lines = std::count_if(boxes.begin(), boxes.end(),
                                   [&](const IntBox& b) { return 4 * (std::int64_t{b[2]} - b[0]) >= 3 * (right - left); });
  return lines >= 6 && 2 * static_cast<std::size_t>(lines) >= boxes.size();
}

// One past the last band of the run from `from` that a sidebar's gutter parts: bands of
// two columns whose gaps overlap, off the middle of the page's text (two even columns
// are read as their gutters line up), and bands of one column wholly on either side of
// it (the main column's text above or below the sidebar), each side holding running
// text. Where the gaps between the paragraphs of both columns happen to meet, the cut
// across would otherwise read the sidebar's and the main column's pieces by turns.
// `from` when no run of two bands or more starts there.
std::size_t sidebar_run_end(const std::vector<Band>& cut, std::size_t from, std::int64_t text_left,
                            std::int64_t text_right) {
  std::optional<Gap> gutter;
  std::size_t end = from;
  for (; end < cut.size(); ++end) {
    const auto& columns = cut[end].columns;
    if (columns.first.size() == 2) {
      const Gap gap = gaps_of(columns).front();
      const Gap common = gutter ? Gap{std::max(gutter->first, gap.first), std::min(gutter->second, gap.second)} : gap;
      if (common.second - common.first <= 0) break;
      gutter = common;
    } else if (columns.first.size() != 1 ||
               (gutter && static_cast<std::int64_t>(columns.first[0]) < gutter->second &&
                static_cast<std::int64_t>(columns.second[0]) > gutter->first)) {
      break;
    }
  }
  if (!gutter || end < from + 2 || in_the_middle(*gutter, text_left, text_right)) return from;
  // The bands of one column before the first of two must lie beside the gutter too.
  std::vector<IntBox> sides[2];
  for (std::size_t b = from; b < end; ++b)
    for (const auto& box : cut[b].members.boxes) {
      if (box[0] < gutter->second && box[2] > gutter->first) return from;
      sides[box[2] <= gutter->first ? 0 : 1].push_back(box);
    }
  const std::int64_t text_width = text_right - text_left;
  if (!holds_running_text(sides[0], text_width) || !holds_running_text(sides[1], text_width)) return from;
  // Lines level with lines of the other side, three in four of the side with fewer or
  // more, are a table's rows (names beside their entries, a sample beside each font's
  // name), read row by row: a sidebar's lines fall where its own text puts them, level
  // with the main column's only by stretches where both keep one line pitch.
  const bool fewer = sides[0].size() > sides[1].size();
  const auto level = std::count_if(sides[fewer].begin(), sides[fewer].end(), [&](const IntBox& a) {
    return std::any_of(sides[!fewer].begin(), sides[!fewer].end(),
                       [&](const IntBox& b) { return std::abs(a[1] - b[1]) <= 1 || std::abs(a[3] - b[3]) <= 1; });
  });
  return 4 * static_cast<std::size_t>(level) < 3 * sides[fewer].size() ? end : from;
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
                      std::vector<Block>& result, float y_thr, const std::set<std::uint64_t>& crosswise) {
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
  std::int64_t text_left = std::numeric_limits<std::int64_t>::max(), text_right = 0;
  for (const auto& b : boxes) {
    if (b[0] >= b[2]) continue;
    text_left = std::min<std::int64_t>(text_left, b[0]);
    text_right = std::max<std::int64_t>(text_right, b[2]);
  }
  const std::int64_t text_width = std::max<std::int64_t>(0, text_right - text_left);
  // Turned text out of the side of every upright line of the page.
  std::int64_t upright_left = std::numeric_limits<std::int64_t>::max(), upright_right = 0;
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    if (crosswise.count(indices[k]) || boxes[k][0] >= boxes[k][2]) continue;
    upright_left = std::min<std::int64_t>(upright_left, boxes[k][0]);
    upright_right = std::max<std::int64_t>(upright_right, boxes[k][2]);
  }
  std::set<std::uint64_t> in_margin;
  for (std::size_t k = 0; k < boxes.size(); ++k)
    if (crosswise.count(indices[k]) && upright_left < upright_right &&
        (boxes[k][2] <= upright_left || boxes[k][0] >= upright_right))
      in_margin.insert(indices[k]);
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
    std::vector<Band> cut;
    for (std::size_t b = 0; b < bands->first.size(); ++b) {
      Work band = members_of(by_y, 1, bands->first[b], bands->second[b]);
      if (band.boxes.empty()) continue;
      auto columns = projection_intervals(band.boxes, 0, kHorizontalGap);
      if (!columns) continue;  // nothing with a positive extent: the band is dropped
      cut.push_back({std::move(band), std::move(*columns)});
    }
    // The bands beside a sidebar are one band, read column by column.
    for (std::size_t b = 0; b < cut.size(); ++b) {
      const std::size_t end = sidebar_run_end(cut, b, text_left, text_right);
      for (std::size_t k = b + 1; k < end; ++k) {
        auto& members = cut[b].members;
        members.boxes.insert(members.boxes.end(), cut[k].members.boxes.begin(), cut[k].members.boxes.end());
        members.indices.insert(members.indices.end(), cut[k].members.indices.begin(), cut[k].members.indices.end());
      }
      if (end <= b + 1) continue;
      cut[b].columns = *projection_intervals(cut[b].members.boxes, 0, kHorizontalGap);
      cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(b + 1), cut.begin() + static_cast<std::ptrdiff_t>(end));
    }
    std::vector<Item> children;
    for (std::size_t b = 0; b < cut.size(); ++b) {
      const bool one_column = cut[b].columns.first.size() == 1;
      // Three columns or more, all narrower than a fifth of the page's text, are no text
      // columns but the labels of a figure or the cells of a table: read row by row. (Two
      // short lines side by side can be the headings of two text columns.)
      bool narrow = cut[b].columns.first.size() >= 3;
      for (std::size_t c = 0; c < cut[b].columns.first.size(); ++c)
        narrow = narrow && 5 * static_cast<std::int64_t>(cut[b].columns.second[c] - cut[b].columns.first[c]) < text_width;
      if (narrow) {
        children.push_back(Item{reading_order(std::move(cut[b].members), crosswise), true});
        continue;
      }
      // Some rows of the band run across its columns or are a table's: the band is read
      // in parts, top down.
      if (auto parts = columns_and_spanning(cut[b].members, one_column, text_width, in_margin)) {
        for (auto& part : *parts)
          children.push_back(part.table ? Item{reading_order(std::move(part.rows), crosswise), true}
                                        : Item{std::move(part.rows), false});
        continue;
      }
      if (one_column) {
        children.push_back(Item{reading_order(std::move(cut[b].members), crosswise), true});
        continue;
      }
      // Bands whose two columns line up are read column by column: the lower part of the
      // left column before the upper part of the right one.
      Work band = std::move(cut[b].members);
      Intervals columns = cut[b].columns;
      for (; b + 1 < cut.size() && gutters_line_up(cut[b].columns, cut[b + 1].columns, text_left, text_right); ++b) {
        auto& next = cut[b + 1].members;
        band.boxes.insert(band.boxes.end(), next.boxes.begin(), next.boxes.end());
        band.indices.insert(band.indices.end(), next.indices.begin(), next.indices.end());
        columns = *projection_intervals(band.boxes, 0, kHorizontalGap);
      }
      const Work by_x = sorted_by(band, 0);
      for (std::size_t c = 0; c < columns.first.size(); ++c) {
        Work column = members_of(by_x, 0, columns.first[c], columns.second[c]);
        if (!column.boxes.empty()) children.push_back(Item{std::move(column), false});
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
}

// The box of the line a lone mark at `mark` heads: the nearest box on its right, level
// with it (overlapping it by more than half the lower height) and no further from it than
// five of its heights (a bullet and the tab after it, half an inch on from a margin
// bullet), that is no mark itself.
std::optional<std::size_t> line_headed_by(const std::vector<IntBox>& boxes, const std::vector<std::uint64_t>& indices,
                                          std::size_t mark, const std::set<std::uint64_t>& marks) {
  const IntBox& m = boxes[mark];
  const std::int64_t height = std::int64_t{m[3]} - m[1];
  std::optional<std::size_t> best;
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const IntBox& b = boxes[k];
    if (marks.count(indices[k]) || b[0] < m[2]) continue;
    const std::int64_t overlap = std::int64_t{std::min(m[3], b[3])} - std::max(m[1], b[1]);
    const std::int64_t lower = std::min(height, std::int64_t{b[3]} - b[1]);
    if (2 * overlap <= lower || std::int64_t{b[0]} - m[2] > 5 * height) continue;
    if (!best || b[0] < boxes[*best][0]) best = k;
  }
  return best;
}

std::vector<Block> xy_cut_blocks(const std::vector<IntBox>& boxes, const std::vector<std::uint64_t>& indices,
                                 float y_thr, const std::set<std::uint64_t>& crosswise,
                                 const std::set<std::uint64_t>& marks) {
  // A lone mark is cut as a part of the line it heads (its column of marks would stand
  // apart from the items' text) and read right before that line.
  std::map<std::uint64_t, std::vector<std::uint64_t>> heading;  // a line's index, the marks before it
  std::vector<IntBox> kept_boxes = boxes;
  std::vector<bool> kept(boxes.size(), true);
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const auto line = marks.count(indices[k]) ? line_headed_by(boxes, indices, k, marks) : std::nullopt;
    if (!line) continue;
    heading[indices[*line]].push_back(indices[k]);
    kept[k] = false;
    IntBox& united = kept_boxes[*line];
    united = {std::min(united[0], boxes[k][0]), std::min(united[1], boxes[k][1]), std::max(united[2], boxes[k][2]),
              std::max(united[3], boxes[k][3])};
  }
  std::vector<IntBox> cut_boxes;
  std::vector<std::uint64_t> cut_indices;
  for (std::size_t k = 0; k < boxes.size(); ++k)
    if (kept[k]) {
      cut_boxes.push_back(kept_boxes[k]);
      cut_indices.push_back(indices[k]);
    }
  std::vector<Block> blocks;
  recursive_xy_cut(cut_boxes, cut_indices, blocks, y_thr, crosswise);
  if (!heading.empty())
    for (auto& block : blocks) {
      Block read;
      for (auto index : block) {
        if (const auto it = heading.find(index); it != heading.end())
          read.insert(read.end(), it->second.begin(), it->second.end());
        read.push_back(index);
      }
      block = std::move(read);
    }
  std::set<std::uint64_t> placed;
  for (const auto& block : blocks) placed.insert(block.begin(), block.end());
  Block rest;
  for (auto index : indices)
    if (!placed.count(index)) rest.push_back(index);
  if (!rest.empty()) blocks.push_back(std::move(rest));
  return blocks;
}

}  // namespace lexavo::stages
