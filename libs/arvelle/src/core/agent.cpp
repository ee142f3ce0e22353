#include "arvelle/core/agent.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "arvelle/context/agent_context.hpp"
#include "tracing/tracing.hpp"

namespace arvelle {

namespace asio = boost::asio;

std::string run_line(const TaskDesc& desc, std::string_view event) {
  std::string out = "run_id=" + to_text(desc.run_id());
  if (auto parent = desc.parent_id()) out += " parent_id=" + to_text(*parent);
  auto quoted = [](std::string_view s) {
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  out += " name=" + quoted(desc.name());
  out += " action=" + quoted(desc.action_name());
  out += " event=" + quoted(event);
  return out;
}

// The run's work with any exception it lets escape turned into the run's error, so the
// run is reported and ended like any failed one instead of leaving its caller waiting.
asio::awaitable<Result<TaskResult>> contained(asio::awaitable<Result<TaskResult>> work) {
  std::string failure;
  try {
    co_return co_await std::move(work);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  co_return tl::unexpected(AgentError::of(AgentError::Kind::DatabaseError, "the run failed: " + failure));
}

asio::awaitable<Result<TaskResult>> race_cancellation(asio::awaitable<Result<TaskResult>> work,
                                                      async_sync::CancellationToken token, Uuid run_id) {
  using namespace asio::experimental::awaitable_operators;
  if (token.is_cancelled()) co_return tl::unexpected(AgentError::cancelled(to_text(run_id)));
  auto outcome = co_await (std::move(work) || token.cancelled());
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return tl::unexpected(AgentError::cancelled(to_text(run_id)));
}

asio::awaitable<Result<void>> Agent::start(Ctx ctx) {
  co_return co_await ctx->record_and_emit_event(*this, EventType::OnAgentStart, std::nullopt, std::nullopt);
}

asio::awaitable<Result<void>> Agent::error(Ctx ctx, const AgentError& error) {
  co_return co_await ctx->record_and_emit_event(*this, EventType::OnAgentError, std::nullopt, error.display());
}

asio::awaitable<Result<void>> Agent::end(Ctx ctx, const TaskResult& result) {
  co_return co_await ctx->record_and_emit_event(*this, EventType::OnAgentEnd, result.to_value(), std::nullopt);
}

asio::awaitable<Result<TaskResult>> run_protocol(const TaskDesc& desc, Ctx ctx, const char* target,
                                                 std::string_view kind, RunSteps steps) {
  TRACE_INFO(target, "{}", run_line(desc, std::string(kind) + "-start"));
  auto announced = co_await steps.announce();
  if (!announced) co_return tl::unexpected(announced.error());
  const Uuid id = desc.run_id();
  auto token = co_await ctx->child_token(id);
  auto outcome = co_await race_cancellation(contained(steps.work()), token, id);
  // A run whose turn was stopped meanwhile ends as stopped even when its work came back
  // (a planned turn's executor and top-level agent return once the answering agent they
  // wait for has failed), so its stored rows say the turn was stopped.
  if (outcome && ctx->cancel_token.is_cancelled()) outcome = tl::unexpected(AgentError::cancelled(to_text(id)));
  Result<void> reported;
  if (outcome) {
    reported = co_await steps.end(*outcome);
  } else {
    reported = co_await steps.error(outcome.error());
  }
  // The run has ended whatever its report did: a later cancel must not wait for it.
  ctx->finished_task(id);
  if (!reported) co_return tl::unexpected(reported.error());
  TRACE_INFO(target, "{}", run_line(desc, std::string(kind) + "-end"));
  co_return outcome;
}

asio::awaitable<Result<TaskResult>> Agent::run(Ctx ctx) {
  RunSteps steps{[this, ctx] { return start(ctx); }, [this, ctx] { return run_inner(ctx); },
                 [this, ctx](const TaskResult& r) { return end(ctx, r); },
                 [this, ctx](const AgentError& e) { return error(ctx, e); }};
  co_return co_await run_protocol(*this, ctx, kAgentTarget, "agent", std::move(steps));
}

}  // namespace arvelle
