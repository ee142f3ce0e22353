#pragma once
// The frame of the local pipeline: stages run in order on one context, the first
// failure ends the run.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "lexavo/pipeline/context.hpp"

namespace lexavo::pipeline {

using StageResult = tl::expected<void, std::string>;

inline constexpr const char* kStopped = "the parse was stopped";

// A stateless step of the pipeline. Stages run synchronously on the caller's thread.
class PipelineStage {
 public:
  virtual ~PipelineStage() = default;
  virtual std::string_view name() const = 0;
  virtual StageResult run(PipelineContext& context) const = 0;
};

class Pipeline {
 public:
  Pipeline() = default;
  explicit Pipeline(std::vector<std::unique_ptr<PipelineStage>> stages) : stages_(std::move(stages)) {}

  // Logs "Starting stage: " and "Completed stage: " around each stage; returns the
  // first stage error, after which no later stage runs. A stop requested on the
  // context ends the run before the next stage with kStopped.
  StageResult run(PipelineContext& context) const;
  const std::vector<std::unique_ptr<PipelineStage>>& stages() const { return stages_; }

 private:
  std::vector<std::unique_ptr<PipelineStage>> stages_;
};

// The eight slots of the standard pipeline, in running order. A slot whose stage is
// not part of this build stays empty and is left out of the run.
enum class Slot {
  RemoveWatermark,
  ExtractParagraph,
  ProcessLayout,
  SanitizeText,
  MergeParagraph,
  ReviseParaAttr,
  BuildDocTree,
  ExtractCitation,
};

// The standard pipeline, built on first use.
const Pipeline& standard_pipeline();

class PipelineExecutor {
 public:
  // Runs `pipeline` (the standard one by default) on a new context holding `content`.
  static tl::expected<PipelineContext, std::string> execute_with_config(std::string content, PipelineConfig config,
                                                                        const Pipeline& pipeline = standard_pipeline(),
                                                                        std::stop_token stop = {});
};

}  // namespace lexavo::pipeline
