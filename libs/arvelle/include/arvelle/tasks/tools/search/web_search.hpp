#pragma once
// The task of one web query of a search step: the web search service (page HTML) and,
// with a SerpAPI key, Google Scholar are asked at once; hits whose URL an earlier hit of
// the step already brought are dropped, and those with content become the turn's
// passages, marked with the step's run id for its reranker. A search that fails costs only
// its own hits; its failure is told in the step's end event.
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "arvelle/passage.hpp"
#include "arvelle/tasks/into_tasks.hpp"
#include "arvelle/tasks/task.hpp"
#include "search/web_search/types.hpp"

namespace arvelle::tasks {

class WebSearchTool final : public ToolTask {
 public:
  WebSearchTool(std::int32_t id, std::string query, ToolExtra extra, SharedSeenSet seen_urls);

  std::int32_t id() const override { return id_; }
  const std::vector<std::int32_t>& deps() const override { return deps_; }
  boost::asio::awaitable<Result<TaskResult>> start(Ctx ctx) override;
  // The end event carries the failures of its searches as its error text, so that a step
  // that found nothing because a service refused it says so.
  boost::asio::awaitable<Result<void>> end(Ctx ctx, const TaskResult& result) override;

 private:
  std::int32_t id_;
  std::string query_;
  SharedSeenSet seen_urls_;
  std::vector<std::int32_t> deps_;
  std::string failures_;  // of the run's searches, "; "-joined; empty when both answered
};

// A hit with content as a passage: id = its uuid, metadata "url" and "title".
tl::expected<passage::Document, std::monostate> to_passage(search::WebSearchResult hit);

}  // namespace arvelle::tasks
