#pragma once
// The task of one step of a verified search: it searches the scholarly sources or the
// knowledge bases (as the turn asks) with its own query, claims its hits in the plan's
// shared set so that no hit is verified twice, and runs one verification per new hit.
// Its result is null: the verifications speak through their agents' events.
#include <cstdint>
#include <string>
#include <vector>

#include "arvelle/tasks/into_tasks.hpp"
#include "arvelle/tasks/task.hpp"
#include "search/search.hpp"

namespace arvelle::tasks {

class SlowSearchTool final : public ToolTask {
 public:
  SlowSearchTool(std::int32_t id, std::string query, std::string original_query, std::vector<std::string> criteria,
                 ToolExtra extra, SharedSeenSet seen_hits);

  std::int32_t id() const override { return id_; }
  const std::vector<std::int32_t>& deps() const override { return deps_; }
  boost::asio::awaitable<Result<TaskResult>> start(Ctx ctx) override;

  boost::asio::awaitable<Result<TaskResult>> search_scholar(Ctx ctx);
  boost::asio::awaitable<Result<TaskResult>> search_knowledge_base(Ctx ctx);
  // The request over the knowledge bases the turn names, within what its user may read.
  Result<search::Search> build_search_param(const Ctx& ctx, search::SearchScope scope) const;

  const std::string& query() const { return query_; }

 private:
  boost::asio::awaitable<Result<TaskResult>> verify_all(Ctx ctx, TaskList verifications);

  std::string query_;
  std::string original_query_;
  std::vector<std::string> criteria_;
  SharedSeenSet seen_hits_;
  std::int32_t id_;
  std::vector<std::int32_t> deps_;
};

}  // namespace arvelle::tasks
