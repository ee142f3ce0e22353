#pragma once
// The task that has one hit of a verified search judged by a search-verify agent. It is
// invisible: it reports nothing itself, and the agent's events stand for it.
#include <cstdint>
#include <string>
#include <vector>

#include "arvelle/core/agents/search_verify.hpp"
#include "arvelle/tasks/task.hpp"

namespace arvelle::tasks {

class SlowVerifyTool final : public SilentToolTask {
 public:
  SlowVerifyTool(std::int32_t id, agents::ToBeVerified item, std::vector<std::string> criteria,
                 const std::string& original_query, ToolExtra extra);

  std::int32_t id() const override { return id_; }
  const std::vector<std::int32_t>& deps() const override { return deps_; }
  boost::asio::awaitable<Result<void>> before(Ctx ctx) override;
  boost::asio::awaitable<Result<TaskResult>> start(Ctx ctx) override;

 private:
  std::int32_t id_;
  agents::ToBeVerified item_;
  std::vector<std::string> criteria_;
  std::string original_query_;
  std::vector<std::int32_t> deps_;
};

}  // namespace arvelle::tasks
