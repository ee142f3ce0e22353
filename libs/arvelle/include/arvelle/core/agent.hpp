#pragma once
// The agent interface and the one protocol by which every agent run starts, reports
// itself, races its cancellation and ends. Agent types supply their descriptor values
// and their own work, `run_inner`.
#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "arvelle/core/desc.hpp"
#include "arvelle/error.hpp"
#include "arvelle/tasks/task.hpp"
#include "async_sync/cancellation_token.hpp"

namespace arvelle {

inline constexpr const char* kAgentTarget = "arvelle::core::agent";

class Agent : public AgentDesc {
 public:
  // onAgentStart.
  virtual boost::asio::awaitable<Result<void>> start(Ctx ctx);
  // The agent's own work.
  virtual boost::asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) = 0;
  // Start, register, race the work against the run's token, report, mark finished.
  virtual boost::asio::awaitable<Result<TaskResult>> run(Ctx ctx);
  // onAgentError with the error's text.
  virtual boost::asio::awaitable<Result<void>> error(Ctx ctx, const AgentError& error);
  // onAgentEnd with the result's value form.
  virtual boost::asio::awaitable<Result<void>> end(Ctx ctx, const TaskResult& result);
};

// An agent with the usual identity: a run id drawn at creation, a parent replaced by the
// run that takes it in, its metadata, an optional task id; shown, holding no tasks.
class DescribedAgent : public Agent {
 public:
  Uuid run_id() const override { return run_id_; }
  std::optional<Uuid> parent_id() const override { return parent_id_; }
  void set_parent_id(Uuid id) override { parent_id_ = id; }
  const nlohmann::json& metadata() const override { return metadata_; }
  std::optional<std::int32_t> task_id() const override { return task_id_; }
  bool show() const override { return true; }
  std::optional<std::string_view> user_input() const override { return std::nullopt; }
  std::optional<TaskList> take_tasks() override { return std::nullopt; }

 protected:
  explicit DescribedAgent(std::optional<Uuid> parent_id = std::nullopt,
                          std::optional<std::int32_t> task_id = std::nullopt,
                          nlohmann::json metadata = nlohmann::json::object())
      : parent_id_(parent_id), task_id_(task_id), metadata_(std::move(metadata)) {}

  Uuid run_id_ = new_run_id();
  std::optional<Uuid> parent_id_;
  std::optional<std::int32_t> task_id_;
  nlohmann::json metadata_;
};

// The outcome of `work`, or Cancelled with `run_id` once `token` fires first; the losing
// work is abandoned where it waits.
boost::asio::awaitable<Result<TaskResult>> race_cancellation(boost::asio::awaitable<Result<TaskResult>> work,
                                                             async_sync::CancellationToken token, Uuid run_id);

// The steps of one run, as agents and tools supply them.
struct RunSteps {
  std::function<boost::asio::awaitable<Result<void>>()> announce;
  std::function<boost::asio::awaitable<Result<TaskResult>>()> work;
  std::function<boost::asio::awaitable<Result<void>>(const TaskResult&)> end;
  std::function<boost::asio::awaitable<Result<void>>(const AgentError&)> error;
};

// The protocol shared by agent and tool runs: start line, announce, take the run's
// token, race the work against it, report the outcome, mark the run finished (however
// the report went), end line. `kind` names the run in its lines ("agent", "tool").
boost::asio::awaitable<Result<TaskResult>> run_protocol(const TaskDesc& desc, Ctx ctx, const char* target,
                                                        std::string_view kind, RunSteps steps);

// The structured start and end lines of agent and tool runs:
// run_id=<id> parent_id=<id> name="<name>" action="<action>" event="<event>".
std::string run_line(const TaskDesc& desc, std::string_view event);

}  // namespace arvelle
