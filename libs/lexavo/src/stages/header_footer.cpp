#include "lexavo/stages/header_footer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "lexavo/stages/body_font.hpp"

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

// Brackets alone: a listing's closing brace atop each page it runs over repeats in the
// band, and is no running line.
bool brackets_alone(const std::string& text) {
  const std::string_view brackets = "(){}[] ";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) { return brackets.find(c) != brackets.npos; });
}

bool candidate(const pipeline::Paragraph& p, BandKind kind) {
  return p.paragraph_type != ParagraphType::Path && !p.meta.bbox.empty() && in_band(p, kind) &&
         !brackets_alone(p.get_raw_text());
}

// The text with every run of digits read as one "#": a running line that numbers its
// page ("Page 3", "Summary December 1998 Page 12") reads the same on every page.
std::string numbers_folded(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (out.empty() || out.back() != '#') out += '#';
    } else {
      out += c;
    }
  }
  return out;
}

bool has_letter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Whole points a running line may drift between pages (rounding of its text's height).
constexpr float kSamePlace = 1.5F;

struct Placed {
  float top, bottom;
  std::size_t page, index;
};

// The pages on which the lines (by top) stand where line `a` stands, in order.
std::vector<std::size_t> pages_at_place(const std::vector<Placed>& lines, std::size_t a) {
  std::vector<std::size_t> seen_pages;
  for (std::size_t b = a; b-- > 0 && lines[a].top - lines[b].top <= kSamePlace;)
    if (std::abs(lines[a].bottom - lines[b].bottom) <= kSamePlace) seen_pages.push_back(lines[b].page);
  for (std::size_t b = a; b < lines.size() && lines[b].top - lines[a].top <= kSamePlace; ++b)
    if (std::abs(lines[a].bottom - lines[b].bottom) <= kSamePlace) seen_pages.push_back(lines[b].page);
  std::sort(seen_pages.begin(), seen_pages.end());
  seen_pages.erase(std::unique(seen_pages.begin(), seen_pages.end()), seen_pages.end());
  return seen_pages;
}

std::size_t pages_in_place(const std::vector<Placed>& lines, std::size_t a) { return pages_at_place(lines, a).size(); }

// The pages are every other page from the first of them to the document's end (of `count`
// pages): a head that a document sets on its left-hand pages and another on its
// right-hand ones repeats on only two of five.
bool every_other_page(const std::vector<std::size_t>& at, std::size_t count) {
  if (at.size() < 2 || at.back() + 2 < count) return false;
  for (std::size_t k = 1; k < at.size(); ++k)
    if (at[k] != at[k - 1] + 2) return false;
  return true;
}

// Per page, the band's paragraphs whose text, numbers folded, stands at the same height
// on more than two pages: a running line whatever its length and however its page
// number changes its width.
std::vector<std::vector<bool>> repeated_lines(const std::vector<std::vector<pipeline::Paragraph>>& pages,
                                              BandKind kind) {
  // A line set larger than the running text is a heading, even where every page opens
  // with one ("Chapter 2: Findings"); running heads and footers are set no larger.
  BodyFontCounter counter(kLineOfTextChars);
  for (const auto& page : pages)
    for (const auto& p : page) counter.add(p);
  const auto body = counter.body();
  auto heading_size = [&](const pipeline::Paragraph& p) {
    return body && p.get_avg_font_size().value_or(0.0F) >= body->size + 1.5F;
  };
  std::unordered_map<std::string, std::vector<Placed>> by_text;
  std::vector<std::vector<bool>> repeated(pages.size());
  for (std::size_t k = 0; k < pages.size(); ++k) {
    repeated[k].assign(pages[k].size(), false);
    for (std::size_t i = 0; i < pages[k].size(); ++i) {
      const auto& p = pages[k][i];
      if (p.paragraph_type == ParagraphType::Path || !in_outer_band(p, kind) || heading_size(p) ||
          brackets_alone(p.get_raw_text()))
        continue;
      const auto& b = p.meta.bbox.front();
      if (std::isnan(b[1]) || std::isnan(b[3])) continue;
      by_text[numbers_folded(p.get_raw_text())].push_back({b[1], b[3], k, i});
    }
  }
  // Outside the band a line must hold words, repeat in one place on three pages or more
  // and, with the other such lines there (heads that differ on odd and even pages), stand
  // there on half the pages or more: a footer of two lines, a running head set low over a
  // deep top margin, not a footnote's mark nor an example shown on a few pages.
  std::vector<Placed> steady;
  for (auto& [text, lines] : by_text) {
    if (lines.size() < 2) continue;
    std::sort(lines.begin(), lines.end(), [](const Placed& a, const Placed& b) { return a.top < b.top; });
    for (std::size_t a = 0; a < lines.size(); ++a) {
      const auto at = pages_at_place(lines, a);
      const bool banded = in_band(pages[lines[a].page][lines[a].index], kind);
      if (at.size() < 3 && !(banded && every_other_page(at, pages.size()))) continue;
      if (banded)
        repeated[lines[a].page][lines[a].index] = true;
      else if (has_letter(text))
        steady.push_back(lines[a]);
    }
  }
  std::sort(steady.begin(), steady.end(), [](const Placed& a, const Placed& b) { return a.top < b.top; });
  for (std::size_t a = 0; a < steady.size(); ++a)
    if (pages_in_place(steady, a) >= std::max<std::size_t>(3, (pages.size() + 1) / 2))
      repeated[steady[a].page][steady[a].index] = true;
  return repeated;
}

}  // namespace

bool in_band(const pipeline::Paragraph& p, BandKind kind) {
  if (p.meta.bbox.empty()) return false;
  const auto& b = p.meta.bbox.front();
  return kind == BandKind::Header ? b[3] / p.meta.page_height < 0.15F : b[1] / p.meta.page_height > 0.9F;
}

bool in_outer_band(const pipeline::Paragraph& p, BandKind kind) {
  if (p.meta.bbox.empty()) return false;
  const auto& b = p.meta.bbox.front();
  return kind == BandKind::Header ? b[3] / p.meta.page_height < 0.2F : b[1] / p.meta.page_height > 0.8F;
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
  const auto repeated = repeated_lines(pages, kind);
  const auto mark = kind == BandKind::Header ? ParagraphType::Header : ParagraphType::Footer;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    auto& page = pages[k];
    const std::size_t n = page.size();
    for (std::size_t i = 0; i < n; ++i) {
      auto& p = page[i];
      if (repeated[k][i]) {
        p.paragraph_type = mark;
        continue;
      }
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
