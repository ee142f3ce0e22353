#include "lexavo/stages/line_indents.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "lexavo/stages/block_splice.hpp"
#include "lexavo/stages/feature_extractor.hpp"
#include "lexavo/stages/patterns.hpp"
#include "lexavo/stages/serial_number.hpp"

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

// How many lines are set in by each amount up to `reach` points, in half points.
std::map<int, std::size_t> indents_of(const std::vector<pipeline::Paragraph>& ps, const Lines& lines,
                                      float reach = 30.0F) {
  std::map<int, std::size_t> indents;
  for (auto i : lines.starts) {
    const float d = ps[i].meta.bbox.front()[0] - lines.left;
    if (d > 1.5F && d < reach) ++indents[static_cast<int>(std::lround(2.0F * d))];
  }
  return indents;
}

// The amount most lines are set in (the first met wins a tie) with its count.
std::pair<float, std::size_t> most_common(const std::map<int, std::size_t>& indents) {
  const auto most =
      std::max_element(indents.begin(), indents.end(), [](auto& a, auto& b) { return a.second < b.second; });
  return {static_cast<float>(most->first) / 2.0F, most->second};
}

// The text opens with a reference's key in brackets and a space: "[KMN+02] T. Kanungo".
bool opens_with_key(std::string_view text) {
  const auto at = text.find_first_not_of(' ');
  if (at == std::string_view::npos || text[at] != '[') return false;
  const auto close = text.find(']', at);
  return close != std::string_view::npos && close > at + 1 && close <= at + 12 && close + 1 < text.size() &&
         text[close + 1] == ' ';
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

std::vector<int> quotations(const std::vector<pipeline::Paragraph>& ps) {
  std::vector<int> quoted(ps.size(), -1);
  const Lines found = lines_of(ps);
  const auto& lines = found.starts;
  constexpr float kSlack = 1.5F;
  // The fragments of printed line k: from its start up to the next line's.
  auto line_end = [&](std::size_t k) { return k + 1 < lines.size() ? lines[k + 1] : ps.size(); };
  auto right_of = [&](std::size_t k) {
    float right = std::numeric_limits<float>::lowest();
    for (std::size_t i = lines[k]; i < line_end(k); ++i)
      if (ps[i].paragraph_type == pipeline::ParagraphType::Text) right = std::max(right, last_box_of(ps[i])[2]);
    return right;
  };
  auto em_of = [&](std::size_t k) { return ps[lines[k]].get_avg_font_size().value_or(10.0F); };
  auto set_in = [&](std::size_t k) {
    const float d = ps[lines[k]].meta.bbox.front()[0] - found.left;
    return d >= 2.0F * em_of(k) && right_of(k) <= found.right - 2.0F * em_of(k) &&
           !patterns::CHINESE_CHAR().is_match(ps[lines[k]].get_raw_text());
  };
  int number = 0;
  for (std::size_t first = 0; first < lines.size();) {
    if (!set_in(first)) {
      ++first;
      continue;
    }
    const float left = ps[lines[first]].meta.bbox.front()[0];
    float right = right_of(first);
    std::size_t end = first + 1;
    for (; end < lines.size() && set_in(end) && std::abs(ps[lines[end]].meta.bbox.front()[0] - left) <= kSlack; ++end)
      right = std::max(right, right_of(end));
    // Its lines fill it as running text does: half of those before its last reach within
    // two ems of its right edge (the lines of a listing, of a table, end anywhere).
    std::size_t filled = 0;
    for (std::size_t k = first; k + 1 < end; ++k)
      filled += right_of(k) >= right - 2.0F * em_of(k);
    // Set in by one amount on both sides, as a quotation is: a list's hanging lines and a
    // listing's end anywhere short of the right edge.
    const float em = em_of(first);
    const bool even = std::abs((left - found.left) - (found.right - right)) <= em;
    // A line before it that ran to the right edge, or whose sentence it goes on with,
    // wraps into it: a list entry's first line over its hanging lines.
    const bool wrapped_into =
        first > 0 && (right_of(first - 1) >= found.right - 2.0F * em ||
                      sentence_goes_on(ps[line_end(first - 1) - 1].get_raw_text(), ps[lines[first]].get_raw_text()));
    if (end - first >= 2 && even && !wrapped_into && right - left >= 0.5F * (found.right - found.left) &&
        2 * filled >= end - first - 1) {
      for (std::size_t i = lines[first]; i < line_end(end - 1); ++i)
        if (ps[i].paragraph_type == pipeline::ParagraphType::Text) quoted[i] = number;
      ++number;
    }
    first = end;
  }
  return quoted;
}

std::vector<LineStart> hanging_indents(const std::vector<pipeline::Paragraph>& ps) {
  std::vector<LineStart> starts(ps.size(), LineStart::Other);
  const Lines found = lines_of(ps);
  const auto& lines = found.starts;
  if (lines.size() < 2) return starts;
  const float left = found.left, right = found.right;
  // A label's width sets the hanging lines in further than a first line's indent goes
  // ("[KMN+02]" over the lines of its reference); so far in, only entries that each open
  // with such a key tell hanging lines from a centred pair (a caption over a cell, a
  // footer) or the levels of a table of contents or an index.
  constexpr float kFirstLineReach = 30.0F, kLabelReach = 50.0F;
  auto indents = indents_of(ps, found, kFirstLineReach);
  const bool by_label = indents.empty();
  if (by_label) indents = indents_of(ps, found, kLabelReach);
  if (indents.empty()) return starts;
  const float indent = most_common(indents).first;
  constexpr float kSlack = 1.5F;
  const float width = right - left;
  std::size_t at_left = 0, at_indent = 0, short_left = 0, short_indent = 0;
  // Lines at the left edge that run to the right edge and go on at the left edge: running
  // text (a list's bullets hang their lines, the text around them does not).
  std::size_t running_on_left = 0;
  bool full_left_before = false;
  // Every indented line follows a line that ran to the right edge, or, in a numbered list
  // (every line at the left edge opens with its serial: references), one whose sentence it
  // goes on with (a ragged line broken early before a long word). A listing's or an
  // index's lines go on so too, but open with no serial.
  bool wrapped = true, broken_early = false, numbered = true, keyed = true;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto i = lines[k];
    const float d = ps[i].meta.bbox.front()[0] - left;
    const bool ends_short = last_box_of(ps[i])[2] < right - 0.1F * width;
    running_on_left += d <= kSlack && full_left_before;
    full_left_before = d <= kSlack && !ends_short;
    if (d <= kSlack) {
      ++at_left;
      const std::string text = ps[i].get_raw_text();
      numbered = numbered && get_serial_number_from_paragraph_new(text, {}).serial.has_value();
      keyed = keyed && opens_with_key(text);
      short_left += ends_short;
      starts[i] = LineStart::Entry;
    } else if (std::abs(d - indent) <= kSlack) {
      ++at_indent;
      short_indent += ends_short;
      starts[i] = LineStart::Continuation;
      // The line before ends the printed line it is on (the last fragment of that line).
      const bool full_before = k > 0 && last_box_of(ps[i - 1])[2] >= right - 0.2F * width;
      const bool goes_on = k > 0 && !full_before && sentence_goes_on(ps[i - 1].get_raw_text(), ps[i].get_raw_text());
      wrapped = wrapped && (full_before || goes_on);
      broken_early = broken_early || goes_on;
    }
  }
  const bool hanging = wrapped && (!broken_early || numbered) && (!by_label || keyed) && at_left >= 1 &&
                       at_indent >= 1 && short_indent > short_left &&
                       static_cast<float>(at_left + at_indent) >= 0.8F * static_cast<float>(lines.size()) &&
                       4 * running_on_left <= at_left;
  if (!hanging) std::fill(starts.begin(), starts.end(), LineStart::Other);
  return starts;
}

}  // namespace lexavo::stages
