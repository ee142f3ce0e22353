#include "lexavo/stages/heading_lines.hpp"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>

#include "lexavo/stages/block_splice.hpp"
#include "lexavo/stages/feature_extractor.hpp"
#include "lexavo/stages/serial_number.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {
namespace {

using pipeline::Paragraph;
using pipeline::ParagraphType;

bool is_heading_line(const Paragraph& q, const BodyFont& body) {
  return q.paragraph_type == ParagraphType::Text && effective_rotation(q) == 0.0F && !q.meta.bbox.empty() &&
         wholly_in_heading_font(q, body);
}

// Lines of capitals centred under each other (their left edges apart, their middles
// together), the first in capitals of the body's size: a heading set in small capitals
// that wraps, as one class sets its sections.
bool centred_capitals(const Paragraph& upper, const Paragraph& lower, const BodyFont& body) {
  if (!set_in_capitals(upper, body) || !small_capitals(lower, body)) return false;
  const Box& a = upper.meta.bbox.back();
  const Box& b = lower.meta.bbox.front();
  return middles_meet(a[0], a[2], b[0], b[2]) && std::abs(b[0] - a[0]) > 3.0F;
}

// `lower` is the next line of the heading `upper` holds so far.
bool next_line_of(const Paragraph& upper, const Paragraph& lower, const BodyFont& body) {
  const float upper_size = upper.get_avg_font_size().value_or(0.0F);
  const float lower_size = lower.get_avg_font_size().value_or(0.0F);
  const bool one_font = is_heading_line(upper, body) && is_heading_line(lower, body) &&
                        std::abs(upper_size - lower_size) < 0.5F;
  if (!(one_font || centred_capitals(upper, lower, body)) || upper.get_bold() != lower.get_bold()) return false;
  const float size = std::max(upper_size, lower_size);
  if (!(size > 0)) return false;
  const Box& a = upper.meta.bbox.back();
  const Box& b = lower.meta.bbox.front();
  if (!(std::min(a[2], b[2]) > std::max(a[0], b[0]))) return false;
  // From line to line of one paragraph a heading's font keeps less than one and a half
  // times its size; from one heading to the next it keeps the space around them too.
  const auto& last = upper.spans.back().bbox;
  const float top = last && last->size() == 4 ? (*last)[1] : a[1];
  const float pitch = b[1] - top;
  if (!(pitch > 0.5F * size && pitch <= 1.45F * size)) return false;
  if (upper.spans.size() + lower.spans.size() > kHeadingMostLines) return false;
  const std::string text = lower.get_raw_text();
  if (white_space_words(upper.get_raw_text()) + white_space_words(text) > kHeadingMostWords) return false;
  return opens_with_word(text) && !get_serial_number_from_paragraph_new(text, {}).serial;
}

// How far from a heading its column's running text is looked for.
constexpr std::size_t kColumnSearch = 8;

// The width of the column of `line`, the last line of a heading: that of the running
// text nearest after it (`after`, from `from` on) or else before it (`before`, the
// paragraphs up to the heading), under or over it, among the few paragraphs around;
// `widest` (the page's widest text) where there is none.
float column_width(const Box& line, const std::vector<Paragraph>& after, std::size_t from,
                   const std::vector<Paragraph>& before, float widest, const BodyFont& body) {
  auto width_of = [&](const Paragraph& q) {
    float width = -1.0F;
    if (q.paragraph_type != ParagraphType::Text || wholly_in_heading_font(q, body)) return width;
    for (const auto& b : q.meta.bbox)
      if (b[0] < line[2] && line[0] < b[2]) width = std::max(width, b[2] - b[0]);
    return width;
  };
  for (std::size_t j = from; j < std::min(after.size(), from + kColumnSearch); ++j)
    if (const float w = width_of(after[j]); w > 0) return w;
  for (std::size_t j = before.size(); j-- > (before.size() > kColumnSearch ? before.size() - kColumnSearch : 0);)
    if (const float w = width_of(before[j]); w > 0) return w;
  return std::max(widest, line[2] - line[0]);
}

}  // namespace

bool all_capitals(std::string_view text) {
  bool letter = false;
  for (char32_t c : utils::utf8::to_u32(text)) {
    if (!u_isalpha(static_cast<UChar32>(c))) continue;
    if (!u_isupper(static_cast<UChar32>(c))) return false;
    letter = true;
  }
  return letter;
}

bool small_capitals(const Paragraph& q, const BodyFont& body) {
  return q.paragraph_type == ParagraphType::Text && effective_rotation(q) == 0.0F && !q.meta.bbox.empty() &&
         !q.spans.empty() && all_capitals(q.get_raw_text()) &&
         std::all_of(q.spans.begin(), q.spans.end(), [&](const pipeline::TextSpan& span) {
           return span.font_size.value_or(q.font_size) >= 0.75F * body.size;
         });
}

bool set_in_capitals(const Paragraph& q, const BodyFont& body) {
  return small_capitals(q, body) && std::any_of(q.spans.begin(), q.spans.end(), [&](const pipeline::TextSpan& span) {
           return span.font_size.value_or(q.font_size) >= body.size - 0.5F;
         });
}

bool middles_meet(float a_left, float a_right, float b_left, float b_right) {
  return std::abs((a_left + a_right) - (b_left + b_right)) < 6.0F;
}

bool opens_with_word(std::string_view text) {
  for (char32_t c : utils::utf8::to_u32(utils::utf8::prefix(utils::utf8::trim(text), 8))) {
    if (u_isalnum(static_cast<UChar32>(c))) return true;
    if (!(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_QUOTATION_MARK) || c == U'(' || c == U'[')) return false;
  }
  return false;
}

void join_heading_lines(std::vector<Paragraph>& page, std::vector<bool>& running, const BodyFont& body) {
  running.resize(page.size(), false);
  float widest = 0;
  for (const auto& q : page)
    for (const auto& b : q.meta.bbox) widest = std::max(widest, b[2] - b[0]);
  std::vector<Paragraph> joined;
  std::vector<bool> joined_running;
  for (std::size_t k = 0; k < page.size(); ++k) {
    // `k` is the next line of the paragraph built last when it wrapped there: a line
    // that wrapped fills most of its column, and a short one ends its heading (a title
    // over its authors' line in the same font).
    if (!joined.empty() && !joined_running.back() && !running[k] && next_line_of(joined.back(), page[k], body)) {
      const Box& line = joined.back().meta.bbox.back();
      if (line[2] - line[0] >= 0.6F * column_width(line, page, k + 1, joined, widest, body)) {
        join_paragraphs(joined.back(), page[k], JoinedBoxes::United, false);
        continue;
      }
    }
    joined.push_back(std::move(page[k]));
    joined_running.push_back(running[k]);
  }
  page = std::move(joined);
  running = std::move(joined_running);
}

}  // namespace lexavo::stages
