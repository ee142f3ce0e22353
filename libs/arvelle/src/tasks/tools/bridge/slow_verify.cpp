/*
 * Wraps the check of one search hit against a list of criteria as a silent task: the constructor
 * stores the hit, and start gives it to a SearchVerifyAgent that the context runs.
 */
#include "arvelle/tasks/tools/bridge/slow_verify.hpp"

#include "arvelle/context/agent_context.hpp"
#include "tracing/tracing.hpp"

namespace arvelle::tasks {

namespace asio = boost::asio;
constexpr const char* kTarget = "arvelle::tasks::tools::bridge::slow_verify";

SlowVerifyTool::SlowVerifyTool(std::int32_t id, agents::ToBeVerified item, std::vector<std::string> criteria,
                               const std::string& original_query, ToolExtra extra)
    : SilentToolTask(std::move(extra)),
      id_(id),
      item_(std::move(item)),
      criteria_(std::move(criteria)),
      original_query_(original_query) {
  // Read from item_, since the parameter item has already been moved from.
  extra_.action_name = item_.title();
  extra_.name = "Slow Verify";
  extra_.run_id = new_run_id();
  extra_.show = false;
}

asio::awaitable<Result<void>> SlowVerifyTool::before(Ctx) {
  TRACE_INFO(kTarget, "do nothing for verify tool");
  co_return Result<void>{};
}

asio::awaitable<Result<TaskResult>> SlowVerifyTool::start(Ctx ctx) {
  // Ownership of the agent passes to the context with the call below, so nothing here may use it
  // afterwards.
  std::unique_ptr<Agent> agent =
      std::make_unique<agents::SearchVerifyAgent>(extra_.parent_id, item_, criteria_, original_query_, extra_.task_id);
  co_return co_await ctx->run(std::move(agent));
}

}  // namespace arvelle::tasks
