#pragma once
// Stage 6 "rectification_attr": running headers and footers, footnotes, captions with
// their texts on images, tables and formulas, serial numbers, section titles, column
// margins and alignment. Paragraphs are never removed, added or reordered.

#include "lexavo/pipeline/pipeline.hpp"
#include "lexavo/stages/title_rules.hpp"

namespace lexavo::stages {

class ReviseParaAttrStage : public pipeline::PipelineStage {
 public:
  std::string_view name() const override { return "rectification_attr"; }
  pipeline::StageResult run(pipeline::PipelineContext& context) const override;
};

// The passes, in running order.
void mark_footnotes(std::vector<std::vector<pipeline::Paragraph>>& pages);
void mark_captions(std::vector<std::vector<pipeline::Paragraph>>& pages);
void assign_serial_numbers(std::vector<pipeline::Paragraph>& paragraphs);
// mark_titles: title_rules.hpp
void assign_margins(std::vector<pipeline::Paragraph>& paragraphs);
void assign_alignment(std::vector<pipeline::Paragraph>& paragraphs);

}  // namespace lexavo::stages
