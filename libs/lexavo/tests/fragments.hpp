/*
 * Builds a one-line paragraph with matching box, span and font data, so that tests of merging code
 * state only what matters to them.
 */
#pragma once
// Text fragments as the parsing library delivers them, for tests of the merging parts.
#include <string>

#include "lexavo/pipeline/paragraph.hpp"

namespace test_fragments {

inline lexavo::pipeline::Paragraph fragment(
    lexavo::Box box, std::string text, std::int32_t page = 0,
    lexavo::pipeline::ParagraphType type = lexavo::pipeline::ParagraphType::Text, float font_size = 10) {
  // Page, type and size have defaults, and the page measures 612 by 792 points.
  lexavo::pipeline::Paragraph p;
  p.meta.bbox = {box};
  p.meta.page_no = {page};
  p.meta.page_width = 612;
  p.meta.page_height = 792;
  // Half the box's height, so a box from 100 to 110 gives a line height of 5.
  p.meta.line_height = (box[3] - box[1]) * 0.5F;
  lexavo::pipeline::TextSpan span;
  span.text = std::move(text);
  span.font_name = "Times-Roman";
  span.font_size = font_size;
  span.rotation = 0;
  span.bbox = std::vector<float>(box.begin(), box.end());
  p.spans.push_back(span);
  p.font_name = "Times-Roman";
  p.font_size = font_size;
  p.paragraph_type = type;
  return p;
}

}  // namespace test_fragments
