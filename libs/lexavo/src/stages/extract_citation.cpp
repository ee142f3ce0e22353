/*
 * Fills the doc tree's citation_blocks for a PDF. The run method needs a tree built by an earlier
 * stage, because both the text given to the citation mapper and the page sizes come from its
 * nodes. The mapper supplies the regex by which layers are collected from the PDF bytes, then maps
 * each layer's text to its reference. Failures are logged and leave an empty list, while the stage
 * itself still succeeds.
 */
#include "lexavo/stages/extract_citation.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "lexavo/citation_layer.hpp"
#include "paper_citation/paper_cite_mapper.hpp"
#include "tracing/tracing.hpp"

namespace lexavo::stages {
namespace {

constexpr std::string_view kTarget = "lexavo::stages::extract_citation::citation";

// Unordered floats (NaN) count as equal at a key.
bool less(float a, float b) { return a < b; }

}  // namespace

tl::expected<std::vector<CitationBlock>, std::string> ExtractCitationStage::process_citations(
    const pipeline::PipelineContext& context) {
  // The tree must exist here: run tests doc_tree before calling.
  const auto& tree = *context.doc_tree;
  std::string text;
  for (std::size_t i = 0; i < tree.tree.size(); ++i) {
    if (i) text += '\n';
    text += tree.tree[i].text;
  }
  auto document = pdf::WrappedPdfDocument::from_bytes(context.content);
  if (!document) return tl::make_unexpected(document.error());
  const auto registry = paper_citation::PaperCiteMapper::create(text);
  auto layers = CitationLayerCollector(*document, registry.author_paper_citation_regex()).collect_citation_layers();
  if (!layers) {
    TRACE_ERROR(kTarget, "Failed to collect citation layers: {}", layers.error());
    return tl::make_unexpected(layers.error());
  }
  std::unordered_map<std::int32_t, PageSize> page_sizes;
  // Nodes of one page write the same key, so the last node's size stands.
  for (const auto& node : tree.tree)
    page_sizes[node.page_no] = PageSize{node.display.page_width, node.display.page_height};
  // A paper whose reference list is in none of the known styles (or has none) resolves
  // none of its citations; that is no failure of any one citation, so none is reported.
  const bool resolvable = registry.style() && registry.references();
  std::vector<CitationBlock> blocks;
  for (const auto& layer : *layers) {
    auto mapped = registry.map_citation(layer.text);
    if (!mapped) {
      if (resolvable) TRACE_ERROR(kTarget, "Failed to map citation: {}", layer.text);
      continue;
    }
    // One citation may consist of several text blocks; each becomes its own entry with the same
    // citation and reference text. A block on a page without a tree node is dropped alone.
    for (const auto& block : layer.text_blocks) {
      auto size = page_sizes.find(block.page_no);
      if (size == page_sizes.end()) {
        TRACE_ERROR(kTarget, "Can't get page size from doc tree: {}", block.page_no);
        continue;
      }
      blocks.push_back(CitationBlock{block.rect, block.page_no, layer.dest_page_no, block.text, mapped->citation_text,
                                     mapped->reference_text, size->second});
    }
  }
  // Orders by page, then bbox[1], then bbox[0]: on one page, a box starting at (300, 50) comes
  // before one at (40, 80). Full ties keep the order of collection.
  std::stable_sort(blocks.begin(), blocks.end(), [](const CitationBlock& a, const CitationBlock& b) {
    if (a.page_no != b.page_no) return a.page_no < b.page_no;
    if (less(a.bbox[1], b.bbox[1]) || less(b.bbox[1], a.bbox[1])) return less(a.bbox[1], b.bbox[1]);
    return less(a.bbox[0], b.bbox[0]);
  });
  return blocks;
}

pipeline::StageResult ExtractCitationStage::run(pipeline::PipelineContext& context) const {
  if (!context.doc_tree) {
    TRACE_ERROR(kTarget, "Doc tree is not built yet");
    return {};
  }
  if (context.doc_type != fendrel_sys::DocType::Pdf) return {};
  auto blocks = process_citations(context);
  if (!blocks) {
    TRACE_ERROR(kTarget, "Failed to process citations: {}", blocks.error());
    // Gives the move below a value to take, so a failed run also replaces earlier blocks.
    blocks = std::vector<CitationBlock>{};
  }
  context.doc_tree->citation_blocks = std::move(*blocks);
  return {};
}

}  // namespace lexavo::stages
