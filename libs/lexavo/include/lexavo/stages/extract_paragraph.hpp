#pragma once
// Stage 2: the document's paragraphs from the parsing library.

#include "lexavo/pipeline/pipeline.hpp"

namespace lexavo::stages {

class ExtractParagraphStage : public pipeline::PipelineStage {
 public:
  std::string_view name() const override { return "ExtractParagraphStage"; }
  // Fails with "Failed to parse document: " + the library's error, or
  // "Unsupported document type: " + the type the library reports when not a PDF.
  pipeline::StageResult run(pipeline::PipelineContext& context) const override;
};

}  // namespace lexavo::stages
