/*
 * Plans a search by having the model split the query, stamped with the current time, into a
 * SearchVerify value, which to_steps turns into tool steps. A failure or any other kind of reply
 * is returned unchanged.
 */
#include "arvelle/core/agents/search_planner.hpp"

#include "arvelle/context/agent_context.hpp"
#include "arvelle/tasks/into_tasks.hpp"
#include "utils/time.hpp"

namespace arvelle::agents {

namespace asio = boost::asio;

SearchPlanner::SearchPlanner(std::string query) : query_(std::move(query)) {}

asio::awaitable<Result<TaskResult>> SearchPlanner::run_inner(Ctx ctx) {
  std::string user = "Current time: " + utils::time::normal_time() + ", query: " + query_;
  auto request = co_await ctx->build_request({}, std::string(kSearchPlannerPrompt), std::move(user), std::nullopt,
                                             std::string("query: "), false, false);
  if (!request) co_return tl::unexpected(AgentError::build_request(request.error()));
  auto reply = co_await ctx->on_agent_stream(std::move(*request), *this, false);
  if (!reply) co_return reply;
  auto* plan = std::get_if<tasks::SearchVerify>(&reply->value);
  if (!plan) co_return reply;
  // The user's own message, never the model's version of it.
  plan->original_query = ctx->original_message().value_or("");
  // The criteria are copied out before plan is moved into to_steps. plan points into reply, so
  // reply has to stay alive until then.
  nlohmann::json metadata = {{"criteria", plan->criteria}};
  co_return TaskResult{tasks::Thought{"", tasks::to_steps(std::move(*plan)), std::move(metadata)}};
}

}  // namespace arvelle::agents
