/*
 * Turns a paragraph read from a PDF into the pipeline's own form and derives text, font and weight
 * from its spans. The conversion writes the same attributes to the paragraph and to its single
 * span, while the getters mostly work from the spans, so code that changes one side has to keep
 * the other in step.
 */
#include "lexavo/pipeline/paragraph.hpp"

#include <unordered_map>

#include "utils/utf8.hpp"

namespace lexavo::pipeline {

// The switch has no default label, so a compiler that checks enum switches can point at an
// enumerator left out. The return after it serves values outside the enumeration.
std::string_view tree_type(ParagraphType type) {
  switch (type) {
    case ParagraphType::Text: return "SECTION-TEXT";
    case ParagraphType::Table: return "TABLE";
    case ParagraphType::Image: return "IMAGE";
    case ParagraphType::Formula: return "FORMULA";
    case ParagraphType::Header: return "HEADER";
    case ParagraphType::Footer: return "FOOTER";
    case ParagraphType::ImageCaption:
    case ParagraphType::TableCaption:
    case ParagraphType::FormulaCaption: return "CAPTION";
    case ParagraphType::Title: return "SECTION-TITLE";
    case ParagraphType::Path: return "PATH";
    case ParagraphType::Footnote: return "FOOTNOTE";
  }
  return "SECTION-TEXT";
}

std::string Paragraph::get_raw_text() const {
  std::string out;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // The separator depends on position and not on content, so a span that trims to nothing still
    // leaves its space: "a", " ", "b" gives "a", two spaces, "b".
    if (i) out += ' ';
    out += utils::utf8::trim(spans[i].text);
  }
  return out;
}

// A plain mean over the spans that carry a size, not weighted by text length: sizes 10, none and
// 14 give 12. Tables and paragraphs without any size give nullopt.
std::optional<float> Paragraph::get_avg_font_size() const {
  if (paragraph_type == ParagraphType::Table) return std::nullopt;
  float sum = 0;
  std::size_t count = 0;
  for (const auto& span : spans) {
    if (!span.font_size) continue;
    sum += *span.font_size;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<float>(count);
}

// Counts spans, not characters, so one long span weighs as much as one short one.
std::string Paragraph::get_most_common_font_name() const {
  if (paragraph_type == ParagraphType::Table) return std::string(kUnknownFontName);
  // The keys are views into the spans' own strings, which saves copies and holds because the spans
  // are not changed during the count.
  std::unordered_map<std::string_view, std::size_t> counts;
  std::string_view best;
  std::size_t best_count = 0;
  for (const auto& span : spans) {
    if (!span.font_name || span.font_name->empty()) continue;
    auto n = ++counts[*span.font_name];
    // Strictly greater: among equal counts the name met first stays, so runs repeat.
    if (n > best_count) {
      best_count = n;
      best = *span.font_name;
    }
  }
  if (best_count == 0) return std::string(kUnknownFontName);
  return std::string(best);
}

// Only Text paragraphs can be bold. The part of the commonest font name after its last dash is
// tried first, so "Arial-BoldMT" is enough alone; "Arial-Bold" is not, and the span flags and then
// the paragraph's own flag decide.
bool Paragraph::get_bold() const {
  if (paragraph_type != ParagraphType::Text) return false;
  auto font = get_most_common_font_name();
  auto dash = font.rfind('-');
  std::string_view last = dash == std::string::npos ? std::string_view(font) : std::string_view(font).substr(dash + 1);
  if (last == "BoldMT") return true;
  for (const auto& span : spans)
    if (span.bold && *span.bold) return true;
  return bold;
}

Paragraph from_pdf_paragraph(fendrel_sys::PdfParagraph&& pdf) {
  const float x0 = pdf.x0.value_or(0), y0 = pdf.y0.value_or(0), x1 = pdf.x1.value_or(0), y1 = pdf.y1.value_or(0);
  // A missing size becomes -1, which the end of this function recognises as not positive and
  // replaces by the box height.
  const float font_size = pdf.base.font_size.value_or(-1.0F);
  const bool bold = pdf.base.bold.value_or(false);
  std::string font_name = pdf.base.font_name.value_or("");
  std::string alignment = pdf.alignment.value_or("left");
  const float rotation = pdf.rotation.value_or(0);
  std::string text(utils::utf8::trim(pdf.base.text.value_or("")));

  Paragraph p;
  p.meta.bbox = {Box{x0, y0, x1, y1}};
  p.meta.page_no = {pdf.base.page_no.value_or(0)};
  p.meta.page_width = pdf.page_width.value_or(0);
  p.meta.page_height = pdf.page_height.value_or(0);
  p.meta.line_height = (y1 - y0) * 0.5F;

  TextSpan span;
  span.text = std::move(text);
  span.bbox = std::vector<float>{x0, y0, x1, y1};
  // Font name and alignment are copied here because the paragraph takes the originals by move
  // further down; the moves have to stay last.
  span.font_name = font_name;
  span.alignment = alignment;
  span.font_size = font_size;
  span.rotation = rotation;
  span.bold = bold;
  p.spans.push_back(std::move(span));

  p.font_name = std::move(font_name);
  p.alignment = std::move(alignment);
  p.font_size = font_size;
  p.rotation = rotation;
  p.bold = bold;

  const float height = y1 - y0;
  // Box height stands in for an unknown size: y0 = 100 and y1 = 112 without a size give 12. A box
  // without positive height leaves the size as it is.
  if (p.font_size <= 0 && height > 0) p.font_size = height;
  for (auto& s : p.spans) {
    // The same replacement for spans, each from its own box. The size check on the box comes
    // before elements 1 and 3 are read.
    if (!s.font_size || *s.font_size > 0 || !s.bbox || s.bbox->size() < 4) continue;
    const float h = (*s.bbox)[3] - (*s.bbox)[1];
    if (h > 0) s.font_size = h;
  }
  return p;
}

}  // namespace lexavo::pipeline
