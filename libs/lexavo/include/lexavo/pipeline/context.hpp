#pragma once
// The working record of one document's run through the local pipeline.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "fendrel_sys/fendrel_sys.hpp"
#include "lexavo/doc_tree.hpp"
#include "lexavo/model/layout_detection.hpp"
#include "lexavo/pipeline/config.hpp"
#include "lexavo/pipeline/paragraph.hpp"

namespace lexavo::pipeline {

// One rendered page's layout regions, boxes in page points.
struct PageLayout {
  std::vector<model::LayoutDetection> detections;
  std::int32_t page_no = 0;
  float scale = 2.0F;
  float width = 0;
  float height = 0;
};

struct DiagnoseContext {
  std::vector<fendrel_sys::DocumentResult> parse_results;
};

// Where one run's time went: each stage in order, and the parts of the layout stage:
// page rendering, the model input's preparation, the layout model's runs, the blocks'
// images, their recognition by the formula and table service, the rest.
struct RunTimes {
  std::vector<std::pair<std::string, std::chrono::nanoseconds>> stages;
  std::chrono::nanoseconds rendering{}, layout_input{}, layout_model{}, blocks{}, recognition{};
  // "ExtractParagraphStage_us=… detect_layout_us=… … rendering_us=… layout_model_us=…"
  std::string fields() const;
};

struct PipelineContext {
  std::string content;  // the document's bytes
  std::vector<Paragraph> paragraphs;
  std::vector<PageLayout> page_layouts;
  std::optional<DocTree> doc_tree;
  // What the parsing library warned of while reading the document (parts left out).
  std::vector<std::string> warnings;
  std::optional<DiagnoseContext> diagnose_context;
  fendrel_sys::DocType doc_type = fendrel_sys::DocType::Pdf;
  PipelineConfig config;
  RunTimes times;
  // The caller no longer wants the result (its job timed out or was stopped): no
  // further stage starts, and stages that go page by page end at the next page.
  std::stop_token stop;

  // Copies of the paragraphs grouped by page, one group per page from page 0 up to
  // the last page met (pages without paragraphs give empty groups). A paragraph whose
  // page lies below the current one starts a new group.
  std::vector<std::vector<Paragraph>> group_page() const;
  // The paragraphs by their first page number, in document order within a page.
  std::unordered_map<std::int32_t, std::vector<std::reference_wrapper<Paragraph>>> group_page_with_ref();
};

}  // namespace lexavo::pipeline
