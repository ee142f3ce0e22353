#include "lexavo/stages/line_indents.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "lexavo/stages/feature_extractor.hpp"

namespace lexavo::stages {
namespace {

FBox last_box_of(const pipeline::Paragraph& q) { return q.meta.bbox.empty() ? FBox{0, 0, 0, 0} : q.meta.bbox.back(); }

// The fragments that start a printed line, with the block's left and right edges.
struct Lines {
  std::vector<std::size_t> starts;
  float left = std::numeric_limits<float>::max(), right = std::numeric_limits<float>::lowest();
};

Lines lines_of(const std::vector<pipeline::Paragraph>& ps) {
  Lines out;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (ps[i].paragraph_type != pipeline::ParagraphType::Text) continue;
    if (!out.starts.empty() && same_line(last_box_of(ps[out.starts.back()]), ps[i].meta.bbox.front())) continue;
    out.starts.push_back(i);
    out.left = std::min(out.left, ps[i].meta.bbox.front()[0]);
    out.right = std::max(out.right, last_box_of(ps[i])[2]);
  }
  return out;
}

// How many lines are set in by each amount up to 30 points, in half points.
std::map<int, std::size_t> indents_of(const std::vector<pipeline::Paragraph>& ps, const Lines& lines) {
  std::map<int, std::size_t> indents;
  for (auto i : lines.starts) {
    const float d = ps[i].meta.bbox.front()[0] - lines.left;
    if (d > 1.5F && d < 30.0F) ++indents[static_cast<int>(std::lround(2.0F * d))];
  }
  return indents;
}

// The amount most lines are set in (the first met wins a tie) with its count.
std::pair<float, std::size_t> most_common(const std::map<int, std::size_t>& indents) {
  const auto most =
      std::max_element(indents.begin(), indents.end(), [](auto& a, auto& b) { return a.second < b.second; });
  return {static_cast<float>(most->first) / 2.0F, most->second};
}

}  // namespace

std::optional<float> paragraph_indent(const std::vector<pipeline::Paragraph>& ps) {
  const Lines lines = lines_of(ps);
  const auto indents = indents_of(ps, lines);
  if (indents.empty()) return std::nullopt;
  const auto [indent, count] = most_common(indents);
  std::size_t runner_up = 0;
  for (const auto& [at, n] : indents)
    if (static_cast<float>(at) / 2.0F != indent) runner_up = std::max(runner_up, n);
  if (count < 2 || count == runner_up) return std::nullopt;
  return indent;
}

std::vector<LineStart> hanging_indents(const std::vector<pipeline::Paragraph>& ps) {
  std::vector<LineStart> starts(ps.size(), LineStart::Other);
  const Lines found = lines_of(ps);
  const auto& lines = found.starts;
  if (lines.size() < 2) return starts;
  const float left = found.left, right = found.right;
  const auto indents = indents_of(ps, found);
  if (indents.empty()) return starts;
  const float indent = most_common(indents).first;
  constexpr float kSlack = 1.5F;
  const float width = right - left;
  std::size_t at_left = 0, at_indent = 0, short_left = 0, short_indent = 0;
  // Lines at the left edge that run to the right edge and go on at the left edge: running
  // text (a list's bullets hang their lines, the text around them does not).
  std::size_t running_on_left = 0;
  bool full_left_before = false;
  bool wrapped = true;  // every indented line follows a line that ran to the right edge
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto i = lines[k];
    const float d = ps[i].meta.bbox.front()[0] - left;
    const bool ends_short = last_box_of(ps[i])[2] < right - 0.1F * width;
    running_on_left += d <= kSlack && full_left_before;
    full_left_before = d <= kSlack && !ends_short;
    if (d <= kSlack) {
      ++at_left;
      short_left += ends_short;
      starts[i] = LineStart::Entry;
    } else if (std::abs(d - indent) <= kSlack) {
      ++at_indent;
      short_indent += ends_short;
      starts[i] = LineStart::Continuation;
      // The line before ends the printed line it is on (the last fragment of that line).
      wrapped = wrapped && k > 0 && last_box_of(ps[i - 1])[2] >= right - 0.2F * width;
    }
  }
  const bool hanging = wrapped && at_left >= 1 && at_indent >= 1 && short_indent > short_left &&
                       static_cast<float>(at_left + at_indent) >= 0.8F * static_cast<float>(lines.size()) &&
                       4 * running_on_left <= at_left;
  if (!hanging) std::fill(starts.begin(), starts.end(), LineStart::Other);
  return starts;
}

}  // namespace lexavo::stages
