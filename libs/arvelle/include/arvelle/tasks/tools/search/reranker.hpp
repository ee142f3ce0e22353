#pragma once
// The last task of a web search step: the passages its web searches found (marked with
// the step's run id) are cut into candidates (an HTML page into its chunks, when it has
// at least 50), scored against the step's query, and those above the threshold replace
// the step's passages, best first and numbered from the turn's counter.
#include <cstdint>
#include <string>
#include <vector>

#include "arvelle/tasks/task.hpp"

namespace arvelle::tasks {

inline constexpr float kRerankThreshold = 0.9f;

class RerankerTool final : public ToolTask {
 public:
  static constexpr std::uint32_t kChunkSize = 1024;
  static constexpr std::size_t kMinHtmlChunks = 50;
  // A page's chunks past this many are not scored: one page cannot flood the reranker.
  static constexpr std::size_t kMaxHtmlChunks = 400;

  // Depends on the tasks `first` up to, not including, `end`.
  RerankerTool(std::int32_t id, std::string query, std::int32_t first, std::int32_t end, ToolExtra extra,
               float threshold);

  std::int32_t id() const override { return id_; }
  const std::vector<std::int32_t>& deps() const override { return deps_; }
  boost::asio::awaitable<Result<TaskResult>> start(Ctx ctx) override;

 private:
  std::int32_t id_;
  float threshold_;
  std::vector<std::int32_t> deps_;
  std::string query_;
};

}  // namespace arvelle::tasks
