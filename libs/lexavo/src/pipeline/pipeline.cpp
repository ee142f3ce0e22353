/*
 * Runs the document stages in order over one shared context, which carries the content, settings,
 * stop token and timings from stage to stage. The executor checks the page tree, fills a fresh
 * context and hands it to a pipeline; the first error ends the run and comes back as the result,
 * without the context.
 */
#include "lexavo/pipeline/pipeline.hpp"

#include "lexavo/pdf/mupdf_wrapper.hpp"
#include "lexavo/stages/standard_stages.hpp"
#include "tracing/tracing.hpp"

namespace lexavo::pipeline {
namespace {
constexpr std::string_view kTarget = "lexavo::pipeline::pipeline_impl";
}

StageResult Pipeline::run(PipelineContext& context) const {
  for (const auto& stage : stages_) {
    // A stop request is noticed here only between stages; a stage already running ends early only
    // if it looks at the token itself.
    if (context.stop.stop_requested()) return tl::make_unexpected(std::string(kStopped));
    TRACE_INFO(kTarget, "Starting stage: {}", stage->name());
    const auto started = std::chrono::steady_clock::now();
    auto done = stage->run(context);
    // Recorded before the result is checked, so a failed stage leaves its time in the context too.
    context.times.stages.emplace_back(stage->name(), std::chrono::steady_clock::now() - started);
    if (!done) return done;
    TRACE_INFO(kTarget, "Completed stage: {}", stage->name());
  }
  TRACE_INFO(kTarget, "[perf] pipeline stages {}", context.times.fields());
  return {};
}

// Built once, on first use, and then shared by all callers as a const object, so its stages must
// not keep state of a single run in themselves.
const Pipeline& standard_pipeline() {
  static const Pipeline pipeline = [] {
    std::vector<std::unique_ptr<PipelineStage>> stages;
    // The order of this list is the order of execution. A slot for which make_stage gives nothing
    // is left out, and the rest keep their order.
    for (Slot slot : {Slot::RemoveWatermark, Slot::ExtractParagraph, Slot::ProcessLayout, Slot::SanitizeText,
                      Slot::MergeParagraph, Slot::ReviseParaAttr, Slot::BuildDocTree, Slot::ExtractCitation}) {
      if (auto stage = stages::make_stage(slot)) stages.push_back(std::move(stage));
    }
    return Pipeline(std::move(stages));
  }();
  return pipeline;
}

tl::expected<PipelineContext, std::string> PipelineExecutor::execute_with_config(std::string content,
                                                                                 PipelineConfig config,
                                                                                 const Pipeline& pipeline,
                                                                                 std::stop_token stop) {
  // A page tree that claims more than the file holds is refused before any stage reads it.
  if (auto refused = pdf::page_tree_refusal(content)) return tl::make_unexpected(*refused);
  PipelineContext context;
  // The content is moved, not copied, so the page tree check has to come before this line.
  context.content = std::move(content);
  context.doc_type = fendrel_sys::DocType::Pdf;
  context.config = std::move(config);
  context.stop = std::move(stop);
  if (auto done = pipeline.run(context); !done) return tl::make_unexpected(done.error());
  return context;
}

}  // namespace lexavo::pipeline
