/*
 * Labels the fragments that start a printed line as entry or continuation when the block has a
 * hanging indent. It collects the line starts, measures the block's edges and commonest indent,
 * then labels lines while counting the evidence that decides whether those labels stand. The
 * result runs parallel to the input, and non-Text paragraphs stay Other.
 */
#include "lexavo/stages/hanging_indent.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "lexavo/stages/feature_extractor.hpp"

namespace lexavo::stages {
namespace {

FBox last_box_of(const pipeline::Paragraph& q) { return q.meta.bbox.empty() ? FBox{0, 0, 0, 0} : q.meta.bbox.back(); }

}  // namespace

std::vector<LineStart> hanging_indents(const std::vector<pipeline::Paragraph>& ps) {
  std::vector<LineStart> starts(ps.size(), LineStart::Other);
  std::vector<std::size_t> lines;  // the fragments that start a printed line
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (ps[i].paragraph_type != pipeline::ParagraphType::Text) continue;
    if (!lines.empty() && same_line(last_box_of(ps[lines.back()]), ps[i].meta.bbox.front())) continue;
    lines.push_back(i);
  }
  if (lines.size() < 2) return starts;
  float left = std::numeric_limits<float>::max(), right = std::numeric_limits<float>::lowest();
  for (auto i : lines) {
    left = std::min(left, ps[i].meta.bbox.front()[0]);
    right = std::max(right, last_box_of(ps[i])[2]);
  }
  std::map<int, std::size_t> indents;  // whole points right of the left edge
  for (auto i : lines) {
    const float d = ps[i].meta.bbox.front()[0] - left;
    if (d > 1.5F && d < 30.0F) ++indents[static_cast<int>(std::lround(d))];
  }
  // With no indent counted, max_element below would return end(), which must not be dereferenced.
  if (indents.empty()) return starts;
  // On a tie the smallest indent wins, as the map is ordered and max_element keeps the first
  // maximum: {10: 2, 18: 2} gives 10.
  const int indent =
      std::max_element(indents.begin(), indents.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  constexpr float kSlack = 1.5F;
  const float width = right - left;
  std::size_t at_left = 0, at_indent = 0, short_left = 0, short_indent = 0;
  bool wrapped = true;  // every indented line follows a line that ran to the right edge
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto i = lines[k];
    const float d = ps[i].meta.bbox.front()[0] - left;
    // With edges at 50 and 250, a line ending before 230 is short.
    const bool ends_short = last_box_of(ps[i])[2] < right - 0.1F * width;
    if (d <= kSlack) {
      ++at_left;
      short_left += ends_short;
      starts[i] = LineStart::Entry;
    } else if (std::abs(d - static_cast<float>(indent)) <= kSlack) {
      ++at_indent;
      short_indent += ends_short;
      starts[i] = LineStart::Continuation;
      // The line before ends the printed line it is on (the last fragment of that line).
      wrapped = wrapped && k > 0 && last_box_of(ps[i - 1])[2] >= right - 0.2F * width;
    }
  }
  // An ordinary first-line indent fails here: its indented line usually follows a paragraph's
  // short last line, which clears `wrapped`.
  const bool hanging = wrapped && at_left >= 1 && at_indent >= 1 && short_indent > short_left &&
                       static_cast<float>(at_left + at_indent) >= 0.8F * static_cast<float>(lines.size());
  // Labels were written provisionally in the loop, so a failed test withdraws them all.
  if (!hanging) std::fill(starts.begin(), starts.end(), LineStart::Other);
  return starts;
}

}  // namespace lexavo::stages
