#include "lexavo/stages/extract_paragraph.hpp"

#include "lexavo/pdf/unreadable.hpp"
#include "parser/no_text.hpp"
#include "tracing/tracing.hpp"

namespace lexavo::stages {
namespace {
constexpr std::string_view kTarget = "lexavo::stages::extract_paragraph::extract";
}

pipeline::StageResult ExtractParagraphStage::run(pipeline::PipelineContext& context) const {
  auto result = fendrel_sys::parse_document(context.content, fendrel_sys::to_string(context.doc_type));
  if (!result) {
    // The library answers alike for every PDF it finds nothing in; the file itself tells
    // why, and a sound file with a text layer had no text the library could use.
    std::optional<std::string> reason;
    if (context.doc_type == fendrel_sys::DocType::Pdf && result.error() == fendrel_sys::kNothingFound)
      reason = pdf::why_unreadable(context.content).value_or(std::string(parser::kNoTextFound));
    return tl::make_unexpected("Failed to parse document: " + reason.value_or(result.error()));
  }
  if (context.config.diagnose) context.diagnose_context = pipeline::DiagnoseContext{{*result}};
  if (result->doc_type != fendrel_sys::DocType::Pdf)
    return tl::make_unexpected("Unsupported document type: " + std::string(fendrel_sys::to_string(result->doc_type)));

  std::vector<pipeline::Paragraph> paragraphs;
  paragraphs.reserve(result->paragraphs.size());
  for (auto& element : result->paragraphs) {
    if (auto* pdf = std::get_if<fendrel_sys::PdfParagraph>(&element)) {
      paragraphs.push_back(pipeline::from_pdf_paragraph(std::move(*pdf)));
    } else {
      TRACE_ERROR(kTarget, "Invalid paragraph type: {}", fendrel_sys::debug_string(element));
    }
  }
  context.paragraphs = std::move(paragraphs);
  context.doc_type = result->doc_type;
  context.warnings = std::move(result->warnings);
  return {};
}

}  // namespace lexavo::stages
