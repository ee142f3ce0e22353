#pragma once
// Stage 5: per page, fragments grouped into blocks (projection cuts, split where
// neighbours differ), put in reading order and spliced into paragraphs; across pages,
// a paragraph broken by the page joined; captions moved next to their visual blocks.

#include <optional>
#include <vector>

#include "lexavo/pipeline/pipeline.hpp"
#include "lexavo/stages/body_font.hpp"
#include "lexavo/stages/feature_extractor.hpp"

namespace lexavo::stages {

// The line-gap threshold of a page: the most common positive gap between consecutive
// paragraphs plus 4 when it makes at least 0.4 of them, else 12; at most 30.
float page_line_gap_threshold(const std::vector<pipeline::Paragraph>& page);
// side 1: the paragraph ends the earlier page; side 2: it starts the later one.
bool check_candidate(const pipeline::Paragraph& paragraph, int side);
// The two first boxes overlap horizontally and no paragraph between them spans the gap.
bool is_vertical_neighbor(const std::vector<lexavo::Box>& a, const std::vector<lexavo::Box>& b,
                          const std::vector<const pipeline::Paragraph*>& between);
// Captions of the same page moved next to the table, image or formula they belong to.
std::vector<pipeline::Paragraph> place_captions(std::vector<pipeline::Paragraph> paragraphs);
// One page's fragments as reading-ordered paragraphs (path paragraphs dropped); the
// fragments `running` marks (running heads and footers) stay paragraphs of their own.
// Given the body's font, the lines of a heading that wraps become one paragraph.
std::vector<pipeline::Paragraph> merge_page(std::vector<pipeline::Paragraph> page,
                                            const std::vector<bool>& running = {},
                                            const std::optional<BodyFont>& body = std::nullopt);

class MergeParagraphStage : public pipeline::PipelineStage {
 public:
  std::string_view name() const override { return "MergeParagraphStage"; }
  pipeline::StageResult run(pipeline::PipelineContext& context) const override;
};

}  // namespace lexavo::stages
