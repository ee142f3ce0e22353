#include "lexavo/stages/revise_para_attr.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lexavo/stages/body_font.hpp"
#include "lexavo/stages/feature_extractor.hpp"
#include "lexavo/stages/header_footer.hpp"
#include "lexavo/stages/patterns.hpp"
#include "lexavo/stages/serial_number.hpp"

namespace lexavo::stages {
namespace {

namespace p = patterns;
using pipeline::Paragraph;
using pipeline::ParagraphType;

std::optional<ParagraphType> caption_of(ParagraphType t) {
  switch (t) {
    case ParagraphType::Table: return ParagraphType::TableCaption;
    case ParagraphType::Image: return ParagraphType::ImageCaption;
    case ParagraphType::Formula: return ParagraphType::FormulaCaption;
    default: return std::nullopt;
  }
}

const lexavo::Box& first_box(const Paragraph& q) { return q.meta.bbox.front(); }


}  // namespace

void mark_footnotes(std::vector<std::vector<Paragraph>>& pages) {
  const FeatureExtractor fx;
  BodyFontCounter counter;
  for (const auto& page : pages)
    for (const auto& q : page) counter.add(q);
  const auto body = counter.body();
  for (auto& page : pages) {
    if (page.empty()) continue;
    const float H = page.front().meta.page_height;
    std::vector<Paragraph*> candidates;
    for (auto& q : page)
      if ((q.paragraph_type == ParagraphType::Text || q.paragraph_type == ParagraphType::Path) &&
          first_box(q)[1] > 0.8F * H)
        candidates.push_back(&q);
    if (candidates.empty()) continue;
    std::vector<Feature> features;
    for (auto* q : candidates) features.push_back(fx.single_paragraph_feats(*q));
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      auto& q = *candidates[k];
      if (q.paragraph_type == ParagraphType::Path) continue;
      const bool examined =
          (k > 0 && fx.feats_between_paragraphs(features[k - 1], features[k]).is_same_line) || features[k].is_footnote;
      if (!examined) continue;
      // A body paragraph that opens with a number ("100 annotators", "2018 saw") is no
      // footnote: one numbered so is set smaller than the body, or under a rule.
      const std::string text = q.get_raw_text();
      const bool number_mark = !text.empty() && text[0] >= '0' && text[0] <= '9';
      const bool footnote_shape = !body || q.get_avg_font_size().value_or(0.0F) < body->size - 0.5F ||
                                  (k > 0 && candidates[k - 1]->paragraph_type == ParagraphType::Path);
      if (p::FOOTNOTES().is_match(text) && (!number_mark || footnote_shape)) q.paragraph_type = ParagraphType::Footnote;
      else if (k > 0 && candidates[k - 1]->paragraph_type == ParagraphType::Footnote)
        q.paragraph_type = ParagraphType::Footnote;
    }
  }
}

void mark_captions(std::vector<std::vector<Paragraph>>& pages) {
  for (auto& page : pages) {
    const std::size_t n = page.size();
    auto is_caption_text = [&](std::size_t j) {
      return page[j].paragraph_type == ParagraphType::Text && p::IMG_MATCHER().is_match(page[j].get_raw_text());
    };
    if (n > 1 && is_caption_text(0)) {
      if (page[1].paragraph_type == ParagraphType::Image) page[0].paragraph_type = ParagraphType::ImageCaption;
      else if (page[1].paragraph_type == ParagraphType::Table) page[0].paragraph_type = ParagraphType::TableCaption;
    }
    for (std::size_t j = 1; j < n; ++j) {
      if (!is_caption_text(j)) continue;
      const auto before = page[j - 1].paragraph_type;
      if (before == ParagraphType::Table) {
        page[j].paragraph_type = ParagraphType::TableCaption;
      } else if (before == ParagraphType::Image) {
        page[j].paragraph_type = ParagraphType::ImageCaption;
      } else if (j + 1 < n) {
        if (page[j + 1].paragraph_type == ParagraphType::Image) page[j].paragraph_type = ParagraphType::ImageCaption;
        else if (page[j + 1].paragraph_type == ParagraphType::Table)
          page[j].paragraph_type = ParagraphType::TableCaption;
      }
    }
    if (n <= 1) continue;
    if (auto c = caption_of(page[0].paragraph_type); c && page[1].paragraph_type == *c)
      page[0].caption_text = page[1].get_raw_text();
    for (std::size_t i = 1; i < n; ++i) {
      auto c = caption_of(page[i].paragraph_type);
      if (!c) continue;
      if (i + 1 < n && page[i + 1].paragraph_type == *c) page[i].caption_text = page[i + 1].get_raw_text();
      else if (page[i - 1].paragraph_type == *c) page[i].caption_text = page[i - 1].get_raw_text();
    }
  }
}

void assign_serial_numbers(std::vector<Paragraph>& paragraphs) {
  std::vector<std::string> history;
  for (auto& q : paragraphs) {
    auto serial = get_serial_number_from_paragraph_new(q.get_raw_text(), history);
    history.push_back(serial.serial.value_or(""));
    if (serial.serial) q.serial_number = serial.serial;
  }
}

void assign_margins(std::vector<Paragraph>& paragraphs) {
  auto close = [&](std::size_t start, std::size_t end) {
    if (start >= end) return;
    float L = std::numeric_limits<float>::quiet_NaN(), R = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t k = start; k < end; ++k) {
      const auto& b = first_box(paragraphs[k]);
      const float right = paragraphs[k].meta.page_width - b[2];
      if (!std::isnan(b[0])) L = std::isnan(L) ? b[0] : std::min(L, b[0]);
      if (!std::isnan(right)) R = std::isnan(R) ? right : std::min(R, right);
    }
    for (std::size_t k = start; k < end; ++k) {
      paragraphs[k].left_margin = L;
      paragraphs[k].right_margin = R;
    }
  };
  float prev = std::numeric_limits<float>::max();
  std::size_t start = 0, i = 0;
  for (; i < paragraphs.size(); ++i) {
    if (!(paragraphs[i].meta.page_width > 0)) break;
    const float y1 = first_box(paragraphs[i])[3];
    if (prev > y1) {
      close(start, i);
      start = i;
    }
    prev = y1;
  }
  close(start, i);
}

void assign_alignment(std::vector<Paragraph>& paragraphs) {
  bool top = true;
  int count = 0;
  float prev = 0;
  for (auto& q : paragraphs) {
    const float W = q.meta.page_width;
    if (!(W > 0)) return;
    const auto& b = first_box(q);
    const float right = W - b[2], h = b[3] - b[1], d = std::abs(b[0] - right);
    const std::size_t len = q.get_raw_text().size();
    bool use_top = false;
    if (prev > b[3]) {
      top = false;
    } else {
      use_top = top && count < 6;
    }
    bool centre;
    if (use_top) {
      centre = 2 * h > d && b[0] >= W / 39.0F && len < 30;
    } else {
      const float lm = q.left_margin.value_or(0.0F), rm = q.right_margin.value_or(0.0F);
      centre = h > d && std::abs(b[0] - lm) > h && len <= 29 && std::abs(right - rm) > h;
    }
    q.alignment = centre ? "center" : "left";
    ++count;
    prev = b[3];
  }
}

pipeline::StageResult ReviseParaAttrStage::run(pipeline::PipelineContext& context) const {
  auto pages = context.group_page();
  detect_header_footer_internal(pages, BandKind::Header);
  detect_header_footer_internal(pages, BandKind::Footer);
  mark_footnotes(pages);
  mark_captions(pages);
  std::vector<Paragraph> revised;
  for (auto& page : pages)
    for (auto& q : page) revised.push_back(std::move(q));
  context.paragraphs = std::move(revised);
  assign_serial_numbers(context.paragraphs);
  mark_titles(context.paragraphs);
  assign_margins(context.paragraphs);
  assign_alignment(context.paragraphs);
  return {};
}

}  // namespace lexavo::stages
