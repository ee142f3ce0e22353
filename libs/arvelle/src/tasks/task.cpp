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
  RunSteps steps{[this, ctx] { return before(ctx); }, [this, ctx] { return start(ctx); },
                 [this, ctx](const TaskResult& r) { return end(ctx, r); },
                 [this, ctx](const AgentError& e) { return error(ctx, e); }};
  co_return co_await run_protocol(*this, ctx, kTaskTarget, "tool", std::move(steps));
}

asio::awaitable<Result<void>> SilentToolTask::before(Ctx) { co_return Result<void>{}; }
asio::awaitable<Result<void>> SilentToolTask::end(Ctx, const TaskResult&) { co_return Result<void>{}; }
asio::awaitable<Result<void>> SilentToolTask::error(Ctx, const AgentError&) { co_return Result<void>{}; }

}  // namespace tasks
}  // namespace arvelle
