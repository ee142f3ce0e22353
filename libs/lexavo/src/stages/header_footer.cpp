#include "lexavo/stages/header_footer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

namespace lexavo::stages {
namespace {

using pipeline::ParagraphType;

// Truncation toward zero, saturating; NaN gives 0.
std::int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0F) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

bool candidate(const pipeline::Paragraph& p, BandKind kind) {
  return p.paragraph_type != ParagraphType::Path && !p.meta.bbox.empty() && in_band(p, kind);
}

}  // namespace

bool in_band(const pipeline::Paragraph& p, BandKind kind) {
  if (p.meta.bbox.empty()) return false;
  const auto& b = p.meta.bbox.front();
  return kind == BandKind::Header ? b[3] / p.meta.page_height < 0.15F : b[1] / p.meta.page_height > 0.9F;
}

std::string position_key(const pipeline::Paragraph& p) {
  const auto& b = p.meta.bbox.front();
  return fmt::format("{}-{}-{}-{}-{}", to_i32(b[0]), to_i32(b[1]), to_i32(b[2]), to_i32(b[3]), p.get_raw_text());
}

void detect_header_footer_internal(std::vector<std::vector<pipeline::Paragraph>>& pages, BandKind kind) {
  std::unordered_map<std::string, std::uint32_t> counts;
  for (const auto& page : pages)
    for (const auto& p : page)
      if (candidate(p, kind)) ++counts[position_key(p)];
  const auto mark = kind == BandKind::Header ? ParagraphType::Header : ParagraphType::Footer;
  for (auto& page : pages) {
    const std::size_t n = page.size();
    for (std::size_t i = 0; i < n; ++i) {
      auto& p = page[i];
      if (!candidate(p, kind)) continue;
      auto it = counts.find(position_key(p));
      if ((it == counts.end() ? 0 : it->second) > 2) {
        p.paragraph_type = mark;
        continue;
      }
      bool near_page_number = false;
      if (kind == BandKind::Header) {
        if (i <= 5 && i + 1 < n)
          for (std::size_t j = i + 1; j <= std::min<std::size_t>(6, n - 1); ++j)
            near_page_number = near_page_number || page[j].paragraph_type == ParagraphType::Path;
      } else {
        for (std::size_t j = n >= 5 ? n - 5 : 0; j < n; ++j)
          near_page_number =
              near_page_number || (page[j].paragraph_type == ParagraphType::Path && in_band(page[j], BandKind::Footer));
      }
      if (near_page_number) p.paragraph_type = mark;
    }
  }
}

}  // namespace lexavo::stages
