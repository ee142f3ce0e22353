#pragma once
// Stage 4: symbol-font and compatibility characters replaced, paragraphs without
// readable text dropped, page-number paragraphs where page numbers stand (the top or
// foot of a page) dropped.

#include <string>
#include <string_view>
#include <vector>

#include "lexavo/pipeline/pipeline.hpp"

namespace lexavo::stages {

std::string replace_special_unicode(std::string_view text);
std::vector<pipeline::Paragraph> remove_gibberish(const std::vector<pipeline::Paragraph>& paragraphs);
std::vector<pipeline::Paragraph> delete_page_desc(const std::vector<pipeline::Paragraph>& paragraphs);

class SanitizeTextStage : public pipeline::PipelineStage {
 public:
  std::string_view name() const override { return "SanitizeTextStage"; }
  pipeline::StageResult run(pipeline::PipelineContext& context) const override;
};

}  // namespace lexavo::stages
