#pragma once
// Stage 8 "extract_citation": in-text citations resolved to their reference entries,
// stored as the tree's citation blocks ordered by page, top, left. Never fails the run.

#include <vector>

#include <tl/expected.hpp>

#include "lexavo/pipeline/pipeline.hpp"

namespace lexavo::stages {

class ExtractCitationStage : public pipeline::PipelineStage {
 public:
  std::string_view name() const override { return "extract_citation"; }
  pipeline::StageResult run(pipeline::PipelineContext& context) const override;
  static tl::expected<std::vector<CitationBlock>, std::string> process_citations(
      const pipeline::PipelineContext& context);
};

}  // namespace lexavo::stages
