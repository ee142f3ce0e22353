#include "arvelle/tasks/task.hpp"

#include "arvelle/context/agent_context.hpp"
#include "arvelle/core/agent.hpp"
#include "tracing/tracing.hpp"

namespace arvelle {

namespace asio = boost::asio;

nlohmann::json TaskResult::to_value() const {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TaskList>) {
          nlohmann::json out = nlohmann::json::array();
          for (const auto& task : v) out.push_back(task->to_value());
          return out;
        } else if constexpr (std::is_same_v<T, nlohmann::json>) {
          return v;
        } else {
          return v.to_value();
        }
      },
      value);
}

namespace tasks {

constexpr const char* kTaskTarget = "arvelle::tasks::task";

nlohmann::json Task::to_value() const {
  return {{"action_name", std::string(action_name())}, {"deps", deps()}, {"id", id()}};
}

asio::awaitable<Result<void>> Task::before(Ctx ctx) {
  co_return co_await ctx->record_and_emit_event(*this, EventType::OnToolStart, std::nullopt, std::nullopt);
}

asio::awaitable<Result<void>> Task::end(Ctx ctx, const TaskResult& result) {
  co_return co_await ctx->record_and_emit_event(*this, EventType::OnToolEnd, result.to_value(), std::nullopt);
}

asio::awaitable<Result<void>> Task::error(Ctx ctx, const AgentError& error) {
  co_return co_await ctx->record_and_emit_event(*this, EventType::OnToolError, std::nullopt, error.display());
}

asio::awaitable<Result<TaskResult>> Task::run(Ctx ctx) {
  TRACE_INFO(kTaskTarget, "{}", run_line(*this, "tool-start"));
  auto announced = co_await before(ctx);
  if (!announced) co_return tl::unexpected(announced.error());
  const Uuid id = run_id();
  auto token = co_await ctx->child_token(id);
  auto outcome = co_await race_cancellation(start(ctx), token, id);
  Result<void> reported;
  if (outcome) {
    reported = co_await end(ctx, *outcome);
  } else {
    reported = co_await error(ctx, outcome.error());
  }
  // The run has ended whatever its report did: a later cancel must not wait for it.
  ctx->finished_task(id);
  if (!reported) co_return tl::unexpected(reported.error());
  TRACE_INFO(kTaskTarget, "{}", run_line(*this, "tool-end"));
  co_return outcome;
}

}  // namespace tasks
}  // namespace arvelle
