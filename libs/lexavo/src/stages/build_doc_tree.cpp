/*
 * Turns the context's paragraphs into a flat list of tree nodes, one per paragraph and in the same
 * order. Paragraphs without text first get it joined from their spans, and it is stored back in
 * the context, so the nodes built afterwards can copy it. The hyphen helper is built from the
 * paragraphs before this joining starts.
 */
#include "lexavo/stages/build_doc_tree.hpp"

#include "lexavo/stages/line_end_hyphens.hpp"
#include "utils/utf8.hpp"

namespace lexavo::stages {

bool has_chinese_character(std::string_view text) {
  for (char32_t c : utils::utf8::to_u32(text)) {
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF)) return true;
  }
  return false;
}

namespace {

// Needs at least one span, since front() is read unchecked; run() tests for that.
std::string joined_span_text(const std::vector<pipeline::TextSpan>& spans, const LineEndHyphens& hyphens) {
  std::string text = spans.front().text;
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (hyphens.join(text, spans[i].text)) continue;
    // Only the incoming span decides: Latin after Chinese gets a space, Chinese after Latin does
    // not.
    if (!has_chinese_character(spans[i].text)) text += ' ';
    text += spans[i].text;
  }
  return text;
}

TreeNode to_node(const pipeline::Paragraph& p) {
  TreeNode node;
  if (!p.meta.bbox.empty()) {
    // Display takes the first box only, while positions keeps them all.
    const auto& b = p.meta.bbox.front();
    node.display = DisplayInfo{b[0], b[1], b[2], b[3], p.meta.page_width, p.meta.page_height};
  } else {
    node.display.page_width = p.meta.page_width;
    node.display.page_height = p.meta.page_height;
  }
  node.positions = PositionInfo{p.meta.page_no, p.meta.bbox, p.meta.page_height, p.meta.page_width};
  node.page_no = p.meta.page_no.empty() ? 0 : p.meta.page_no.front();
  node.text = p.text.value_or("");
  node.base64 = p.base64;
  node.scaled_image = p.scaled_image;
  node.type = std::string(pipeline::tree_type(p.paragraph_type));
  node.stage = "unknown";
  node.caption_text = p.caption_text;
  return node;
}

}  // namespace

pipeline::StageResult BuildDocTreeStage::run(pipeline::PipelineContext& context) const {
  const LineEndHyphens hyphens(context.paragraphs);
  for (auto& p : context.paragraphs) {
    // Text that is already set stays, even when it is an empty string.
    if (!p.spans.empty() && !p.text) p.text = joined_span_text(p.spans, hyphens);
  }
  DocTree tree;
  tree.tree.reserve(context.paragraphs.size());
  for (const auto& p : context.paragraphs) tree.tree.push_back(to_node(p));
  context.doc_tree = std::move(tree);
  return {};
}

}  // namespace lexavo::stages
