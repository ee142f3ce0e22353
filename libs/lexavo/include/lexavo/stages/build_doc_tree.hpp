#pragma once
// Stage 7: texts joined from spans, and one tree node per paragraph.

#include <string_view>

#include "lexavo/pipeline/pipeline.hpp"

namespace lexavo::stages {

// True when the text holds a CJK unified ideograph (also extension A) or a CJK
// compatibility ideograph.
bool has_chinese_character(std::string_view text);

class BuildDocTreeStage : public pipeline::PipelineStage {
 public:
  std::string_view name() const override { return "build_doc_tree"; }
  pipeline::StageResult run(pipeline::PipelineContext& context) const override;
};

}  // namespace lexavo::stages
