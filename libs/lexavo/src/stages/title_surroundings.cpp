// What the lines around a paragraph on its page say of it as a heading.
#include <algorithm>
#include <cmath>

#include "title_evidence.hpp"

namespace lexavo::stages::title_evidence {

using pipeline::Paragraph;
using pipeline::ParagraphType;

namespace {

// Judges a paragraph by its neighbours: two tests take one index and the caller's page range,
// while three passes return flags indexed like the input list and find page limits through
// first_page(). Captions and short text lines steer the passes; the other tests compare positions.
// Wherever a box is read it is the paragraph's first, so such paragraphs must have at least one.
const lexavo::Box& first_box(const Paragraph& q) { return q.meta.bbox.front(); }

bool short_line(const Paragraph& q) {
  return q.paragraph_type == ParagraphType::Text && !is_caption(q) && is_short_text(q.get_raw_text());
}

}  // namespace

// The column is the reach of the Text paragraphs that overlap this one sideways. With the line at
// 100 to 200 and the column at 50 to 250, both gaps are 50 and it counts as centred; a line with
// no such neighbours has gaps of 0 and does not.
bool centred_in_column(const std::vector<Paragraph>& paragraphs, std::size_t i, std::size_t page_start,
                       std::size_t page_end) {
  const auto& b = first_box(paragraphs[i]);
  float left = b[0], right = b[2];
  for (std::size_t k = page_start; k < page_end; ++k) {
    const auto& o = first_box(paragraphs[k]);
    if (k == i || paragraphs[k].paragraph_type != ParagraphType::Text || !(o[0] < b[2] && b[0] < o[2])) continue;
    left = std::min(left, o[0]);
    right = std::max(right, o[2]);
  }
  const float left_gap = b[0] - left, right_gap = right - b[2];
  return left_gap > 3.0F && right_gap > 3.0F && std::abs(left_gap - right_gap) < 3.0F;
}

BesideCaptions beside_captions(const std::vector<Paragraph>& paragraphs) {
  const std::size_t n = paragraphs.size();
  BesideCaptions beside{std::vector<bool>(n, false), std::vector<bool>(n, false)};
  std::vector<bool> short_lines(n, false);
  for (std::size_t i = 0; i < n; ++i) short_lines[i] = short_line(paragraphs[i]);
  for (std::size_t c = 0; c < n; ++c) {
    if (!is_caption(paragraphs[c])) continue;
    const auto page = paragraphs[c].first_page();
    // The test lowers k before the body runs, so marking starts just above the caption and a
    // caption at index 0 marks nothing. Another caption is no short line, so it ends the run.
    for (std::size_t k = c; k-- > 0 && short_lines[k] && paragraphs[k].first_page() == page;) beside.up_to[k] = true;
    for (std::size_t k = c + 1; k < n && short_lines[k] && paragraphs[k].first_page() == page; ++k)
      beside.on_from[k] = true;
  }
  return beside;
}

std::vector<bool> among_short_lines(const std::vector<Paragraph>& paragraphs,
                                    const std::function<bool(std::size_t)>& heading_font) {
  const std::size_t n = paragraphs.size();
  std::vector<bool> among(n, false);
  for (std::size_t start = 0; start < n;) {
    std::size_t end = start;
    std::size_t plain = 0;
    while (end < n && short_line(paragraphs[end]) && paragraphs[end].first_page() == paragraphs[start].first_page()) {
      plain += heading_font(end) ? 0 : 1;
      ++end;
    }
    // Two lines in plain type are required, so a stack of three headings is not taken for a list
    // of short lines.
    if (end - start >= 3 && plain >= 2) {
      std::fill(among.begin() + static_cast<std::ptrdiff_t>(start), among.begin() + static_cast<std::ptrdiff_t>(end),
                true);
      // The last one, in a heading font, opens the text after the run ("Abstract" under
      // the lines of the authors).
      among[end - 1] = !heading_font(end - 1);
    }
    // When paragraph `start` is no short line, `end` has not moved; the step of one keeps the loop
    // going.
    start = std::max(end, start + 1);
  }
  return among;
}

std::vector<bool> over_cells(const std::vector<Paragraph>& paragraphs) {
  const std::size_t n = paragraphs.size();
  std::vector<bool> over(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& first_span = paragraphs[i].spans.empty() ? std::nullopt : paragraphs[i].spans.front().bbox;
    const float first_bottom =
        first_span && first_span->size() == 4 ? (*first_span)[3] : first_box(paragraphs[i])[3];
    std::size_t seen = 0;
    // Looks at two short Text paragraphs at most; a longer one sets `seen` to 2 and ends the
    // search, though it is itself still tested. Other types are passed over uncounted.
    for (std::size_t k = i + 1; k < n && seen < 2 && paragraphs[k].first_page() == paragraphs[i].first_page(); ++k) {
      if (paragraphs[k].paragraph_type != ParagraphType::Text) continue;
      const std::string text = paragraphs[k].get_raw_text();
      if (!has_word(text) && first_box(paragraphs[k])[1] >= first_bottom - 0.5F) over[i] = true;
      seen = is_short_text(text) ? seen + 1 : 2;
    }
  }
  return over;
}

bool level_with_short_line(const std::vector<Paragraph>& paragraphs, std::size_t i, std::size_t page_start,
                           std::size_t page_end) {
  const auto& b = first_box(paragraphs[i]);
  const float size = paragraphs[i].get_avg_font_size().value_or(0.0F);
  for (std::size_t k = page_start; k < page_end; ++k) {
    const auto& o = first_box(paragraphs[k]);
    if (k == i || paragraphs[k].paragraph_type != ParagraphType::Text || (o[0] < b[2] && b[0] < o[2])) continue;
    // Paragraphs without a font size count as 0, so two of them match in size.
    if (std::abs(o[1] - b[1]) <= 1.5F && std::abs(paragraphs[k].get_avg_font_size().value_or(0.0F) - size) < 0.5F &&
        is_short_text(paragraphs[k].get_raw_text()))
      return true;
  }
  return false;
}

}  // namespace lexavo::stages::title_evidence
