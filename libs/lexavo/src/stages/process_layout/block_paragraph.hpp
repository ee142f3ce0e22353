#pragma once
// A paragraph standing for one detected block of a page: its box, page and size.
#include "lexavo/pipeline/context.hpp"

namespace lexavo::stages::detail {

inline pipeline::Paragraph block_paragraph(const pipeline::PageLayout& layout, const lexavo::Box& box,
                                           pipeline::ParagraphType type) {
  pipeline::Paragraph p;
  p.meta.bbox = {box};
  p.meta.page_no = {layout.page_no};
  p.meta.page_width = layout.width;
  p.meta.page_height = layout.height;
  p.meta.line_height = box[3] - box[1];
  p.rotation = 0;
  p.paragraph_type = type;
  return p;
}

}  // namespace lexavo::stages::detail
