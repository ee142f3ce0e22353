/*
 * Maps each pipeline slot to a newly built stage, so that code assembling a pipeline needs only
 * the slot and the common stage interface.
 */
#include "lexavo/stages/standard_stages.hpp"

#include "lexavo/stages/build_doc_tree.hpp"
#include "lexavo/stages/extract_citation.hpp"
#include "lexavo/stages/extract_paragraph.hpp"
#include "lexavo/stages/merge_paragraph.hpp"
#include "lexavo/stages/process_layout.hpp"
#include "lexavo/stages/remove_watermark.hpp"
#include "lexavo/stages/revise_para_attr.hpp"
#include "lexavo/stages/sanitize_text.hpp"

namespace lexavo::stages {

// The caller owns the stage returned, and two calls for one slot give two separate objects.
std::unique_ptr<pipeline::PipelineStage> make_stage(pipeline::Slot slot) {
  using pipeline::Slot;
  // Without a default label, compilers can warn when a new slot has no case here.
  switch (slot) {
    case Slot::RemoveWatermark: return std::make_unique<RemoveWatermarkStage>();
    case Slot::ExtractParagraph: return std::make_unique<ExtractParagraphStage>();
    case Slot::ProcessLayout: return std::make_unique<ProcessLayoutStage>();
    case Slot::SanitizeText: return std::make_unique<SanitizeTextStage>();
    case Slot::MergeParagraph: return std::make_unique<MergeParagraphStage>();
    case Slot::ReviseParaAttr: return std::make_unique<ReviseParaAttrStage>();
    case Slot::BuildDocTree: return std::make_unique<BuildDocTreeStage>();
    case Slot::ExtractCitation: return std::make_unique<ExtractCitationStage>();
  }
  // Reached only by a value that matches no case.
  return nullptr;
}

}  // namespace lexavo::stages
