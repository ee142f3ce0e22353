#include <algorithm>

#include "block_paragraph.hpp"
#include "lexavo/model/tarvik.hpp"
#include "lexavo/stages/process_layout.hpp"
#include "tracing/tracing.hpp"

namespace lexavo::stages {
namespace {

constexpr std::string_view kTarget = "lexavo::stages::process_layout::recognize_formula_table";
constexpr std::string_view kLayoutTarget = "lexavo::stages::process_layout::layout";

struct Triple {
  std::size_t position;
  model::tarvik::TarvikTask task;
  pipeline::ParagraphType type;
};

pipeline::Paragraph recognised_paragraph(const pipeline::PageLayout& layout, const lexavo::Box& box, std::string text,
                                         pipeline::ParagraphType type) {
  auto p = detail::block_paragraph(layout, box, type);
  pipeline::TextSpan span;
  span.text = text;
  span.bbox = std::vector<float>(box.begin(), box.end());
  p.spans.push_back(std::move(span));
  p.text = std::move(text);
  p.font_size = std::max(box[3] - box[1], 0.0F);
  return p;
}

}  // namespace

tl::expected<std::vector<pipeline::Paragraph>, std::string> recognize_blocks(
    const PageVisualBlock& page, const std::optional<pipeline::TarvikConfig>& config) {
  std::vector<Triple> triples;
  for (std::size_t k = 0; k < page.blocks.size(); ++k) {
    const auto& block = page.blocks[k];
    const auto c = model::class_index(block.detection.class_name);
    if (c == 5)
      triples.push_back(
          {k, {block.scaled_image, model::tarvik::TarvikTaskKind::Table}, pipeline::ParagraphType::Table});
    else if (c == 8)
      triples.push_back(
          {k, {block.scaled_image, model::tarvik::TarvikTaskKind::Formula}, pipeline::ParagraphType::Formula});
  }
  if (triples.empty()) return std::vector<pipeline::Paragraph>{};
  if (!config) {
    TRACE_ERROR(kTarget, "No tarvik config found, do not recognize formula and table");
    return std::vector<pipeline::Paragraph>{};
  }
  model::tarvik::TarvikModel client{config->server, static_cast<std::size_t>(config->batch_size)};
  std::vector<model::tarvik::TarvikTask> tasks;
  for (const auto& t : triples) tasks.push_back(t.task);
  auto results = client.inference_online(std::move(tasks));
  if (!results) return tl::make_unexpected(results.error());
  std::vector<pipeline::Paragraph> paragraphs;
  for (std::size_t i = 0; i < triples.size(); ++i) {
    if (!(*results)[i]) continue;
    const auto& block = page.blocks[triples[i].position];
    paragraphs.push_back(recognised_paragraph(page.layout, block.detection.box, (*results)[i]->text, triples[i].type));
  }
  return paragraphs;
}

void ProcessLayoutStage::visual_recognize(std::vector<PageVisualBlock>& pages,
                                          pipeline::PipelineContext& context) const {
  std::stable_sort(pages.begin(), pages.end(), [](const PageVisualBlock& a, const PageVisualBlock& b) {
    return a.layout.page_no < b.layout.page_no;
  });
  for (auto& page : pages) {
    auto paragraphs = recognize_blocks(page, context.config.tarvik_config);
    if (!paragraphs) {
      TRACE_ERROR(kLayoutTarget, "Tarvik recognize failed on page {}: {}", page.layout.page_no, paragraphs.error());
      paragraphs = std::vector<pipeline::Paragraph>{};
    }
    context.page_layouts.push_back(std::move(page.layout));
    insert_paragraph_to_context_by_page_no(std::move(*paragraphs), context);
    page.blocks.clear();
  }
  pages.clear();
}

}  // namespace lexavo::stages
