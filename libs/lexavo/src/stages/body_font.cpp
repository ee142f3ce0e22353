/*
 * Finds the font that carries most of a document's text and tests paragraphs against it. Text
 * paragraphs are tallied by size through add(), then body() picks the winner. The heading test
 * takes that result and needs each span to stand out from it.
 */
#include "lexavo/stages/body_font.hpp"

#include <algorithm>
#include <cmath>

#include "utils/utf8.hpp"

namespace lexavo::stages {

bool wholly_in_heading_font(const pipeline::Paragraph& q, const BodyFont& body) {
  if (q.spans.empty()) return false;
  return std::all_of(q.spans.begin(), q.spans.end(), [&](const pipeline::TextSpan& span) {
    const float size = span.font_size.value_or(q.font_size);
    // With a regular 10 pt body, 11.5 pt passes in either weight and 9.5 pt passes if bold; a bold
    // body leaves only the size test.
    return size >= body.size + 1.5F || (span.bold.value_or(false) && !body.bold && size >= body.size - 0.5F);
  });
}

void BodyFontCounter::add(const pipeline::Paragraph& paragraph) {
  if (paragraph.paragraph_type != pipeline::ParagraphType::Text) return;
  if (utils::utf8::char_count(paragraph.get_raw_text()) < min_chars_) return;
  // Span by span: a bold word in a paragraph makes no bold body.
  for (const auto& span : paragraph.spans) {
    const float size = span.font_size.value_or(paragraph.font_size);
    if (!(size > 0)) continue;
    const std::size_t chars = utils::utf8::char_count(span.text);
    // Rounding merges near sizes: 10.1 pt gives key 20, read back as 10.0.
    auto& count = by_half_points_[static_cast<int>(std::lround(size * 2.0F))];
    count.chars += chars;
    if (span.bold.value_or(false)) count.bold_chars += chars;
  }
}

std::optional<BodyFont> BodyFontCounter::body() const {
  const std::pair<const int, Count>* most = nullptr;
  for (const auto& entry : by_half_points_)
    if (!most || entry.second.chars > most->second.chars) most = &entry;
  if (!most) return std::nullopt;
  return BodyFont{static_cast<float>(most->first) / 2.0F, 2 * most->second.bold_chars > most->second.chars};
}

}  // namespace lexavo::stages
