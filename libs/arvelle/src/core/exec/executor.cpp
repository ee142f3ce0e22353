#include "arvelle/core/exec/executor.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "arvelle/context/agent_context.hpp"
#include "arvelle/core/exec/topo.hpp"
#include "tracing/tracing.hpp"

namespace arvelle::exec {
namespace {

namespace asio = boost::asio;
constexpr const char* kTarget = "arvelle::core::agent::exec::executor";

using Results = asio::experimental::concurrent_channel<void(boost::system::error_code, Result<TaskResult>)>;
// One message per free place among the runs in flight.
using Permits = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The task's run as a result: an exception escaping it (from its reports, say; the work's
// own become its error inside the run) fails that task alone, so the layer still gets one
// result per task and goes on as for any failed task.
asio::awaitable<Result<TaskResult>> guarded_run(tasks::Task* task, Ctx ctx) {
  std::string failure;
  try {
    co_return co_await task->run(ctx);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  co_return tl::unexpected(AgentError::of(AgentError::Kind::DatabaseError, "the run failed: " + failure));
}

asio::awaitable<void> run_one(tasks::Task* task, Ctx ctx, std::shared_ptr<Results> results,
                              std::shared_ptr<Permits> permits) {
  co_await permits->async_receive(asio::use_awaitable);
  auto result = co_await guarded_run(task, ctx);
  results->try_send(boost::system::error_code{}, std::move(result));
}

// Runs the layer's tasks in layer order as places free up, then waits until abandoned:
// only the follow-up side decides when the layer is over.
asio::awaitable<void> run_layer(TaskList& layer, Ctx ctx, std::shared_ptr<Results> results,
                                std::shared_ptr<Permits> permits) {
  auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, run_one(nullptr, ctx, results, permits), asio::deferred));
  std::vector<Op> runs;
  runs.reserve(layer.size());
  for (auto& task : layer)
    runs.push_back(asio::co_spawn(executor, run_one(task.get(), ctx, results, permits), asio::deferred));
  co_await asio::experimental::make_parallel_group(std::move(runs))
      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  co_await async_sync::CancellationToken().cancelled();
}

// Takes the layer's results in order of completion and follows each success up before
// taking the next; the first failed follow-up ends the layer with its error. While a
// follow-up runs the layer waits: the place its task held is given to the next task
// only once the follow-up has finished.
asio::awaitable<std::optional<AgentError>> follow_layer(std::size_t count, Ctx ctx, Uuid run_id,
                                                        std::shared_ptr<Results> results,
                                                        std::shared_ptr<Permits> permits) {
  for (std::size_t i = 0; i < count; ++i) {
    auto result = co_await results->async_receive(asio::use_awaitable);
    if (!result) {
      permits->try_send(boost::system::error_code{});
      TRACE_ERROR(kTarget, "Error running task: {}", result.error().display());
      continue;
    }
    auto followed = co_await ctx->run_tasks(std::move(*result), run_id);
    if (!followed) co_return followed.error();
    permits->try_send(boost::system::error_code{});
  }
  co_return std::nullopt;
}

}  // namespace

ExecAgent::ExecAgent(std::optional<Uuid> parent_id, TaskList tasks) : run_id_(new_run_id()), parent_id_(parent_id) {
  for (auto& task : tasks) task->set_parent_id(run_id_);
  tasks_ = std::move(tasks);
}

asio::awaitable<Result<TaskResult>> ExecAgent::run_inner(Ctx ctx) {
  using namespace asio::experimental::awaitable_operators;
  auto tasks = take_tasks();
  if (!tasks) {
    TRACE_INFO(kTarget, "Not contains any tasks for {}", to_text(run_id_));
    co_return TaskResult::json(nullptr);
  }
  nlohmann::json run_ids = nlohmann::json::array();
  for (const auto& task : *tasks) run_ids.push_back(to_text(task->run_id()));
  auto dag = DagTasks::make(std::move(*tasks));
  if (!dag) co_return tl::unexpected(dag.error());

  auto executor = co_await asio::this_coro::executor;
  while (auto layer = dag->layer()) {
    if (layer->empty()) continue;
    auto results = std::make_shared<Results>(executor, layer->size());
    auto permits = std::make_shared<Permits>(executor, kMaxInFlight);
    for (std::size_t i = 0; i < kMaxInFlight; ++i) permits->try_send(boost::system::error_code{});
    auto outcome = co_await (run_layer(*layer, ctx, results, permits) ||
                             follow_layer(layer->size(), ctx, run_id_, results, permits));
    if (auto* failure = std::get_if<1>(&outcome); failure && *failure) co_return tl::unexpected(**failure);
  }
  co_return TaskResult::json({{"parent_id", parent_id_ ? nlohmann::json(to_text(*parent_id_)) : nlohmann::json()},
                              {"run_id", to_text(run_id_)},
                              {"task", std::move(run_ids)}});
}

}  // namespace arvelle::exec
