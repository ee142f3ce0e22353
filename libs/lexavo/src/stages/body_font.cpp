#include "lexavo/stages/body_font.hpp"

#include <cmath>

#include "utils/utf8.hpp"

namespace lexavo::stages {

void BodyFontCounter::add(const pipeline::Paragraph& paragraph) {
  if (paragraph.paragraph_type != pipeline::ParagraphType::Text) return;
  const auto size = paragraph.get_avg_font_size();
  if (!size || !(*size > 0)) return;
  const std::size_t chars = utils::utf8::char_count(paragraph.get_raw_text());
  if (chars < min_chars_) return;
  auto& count = by_half_points_[static_cast<int>(std::lround(*size * 2.0F))];
  count.chars += chars;
  if (paragraph.get_bold()) count.bold_chars += chars;
}

std::optional<BodyFont> BodyFontCounter::body() const {
  const std::pair<const int, Count>* most = nullptr;
  for (const auto& entry : by_half_points_)
    if (!most || entry.second.chars > most->second.chars) most = &entry;
  if (!most) return std::nullopt;
  return BodyFont{static_cast<float>(most->first) / 2.0F, 2 * most->second.bold_chars > most->second.chars};
}

}  // namespace lexavo::stages
