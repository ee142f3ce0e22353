#pragma once
// What every agent and task returns, and the interface of one tool run of a plan with
// its lifecycle: start line, start event, its own work raced against cancellation, end
// or error event, finished mark, end line.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "arvelle/core/desc.hpp"
#include "arvelle/error.hpp"
#include "arvelle/tasks/thought.hpp"

namespace arvelle {

class AgentContext;
using Ctx = std::shared_ptr<AgentContext>;

// A plan, a list of tasks, a search-and-verify plan or a plain JSON value.
struct TaskResult {
  std::variant<tasks::Thought, TaskList, tasks::SearchVerify, nlohmann::json> value;

  static TaskResult json(nlohmann::json v) { return {std::move(v)}; }
  // The held alternative as a JSON value, without tag (tasks as {action_name, deps, id}).
  nlohmann::json to_value() const;
};

namespace tasks {

// The descriptor every tool carries.
struct ToolExtra {
  std::string name;
  std::string action_name;
  std::optional<std::int32_t> task_id;
  nlohmann::json metadata = nlohmann::json::object();
  std::optional<Uuid> run_id;
  std::optional<Uuid> parent_id;
  bool show = true;
};

class Task : public TaskDesc {
 public:
  virtual std::int32_t id() const = 0;
  virtual const std::vector<std::int32_t>& deps() const = 0;
  // The tool's own work.
  virtual boost::asio::awaitable<Result<TaskResult>> start(Ctx ctx) = 0;
  // Default hooks: onToolStart, onToolEnd with the result's value form, onToolError with the error's text.
  virtual boost::asio::awaitable<Result<void>> before(Ctx ctx);
  virtual boost::asio::awaitable<Result<void>> end(Ctx ctx, const TaskResult& result);
  virtual boost::asio::awaitable<Result<void>> error(Ctx ctx, const AgentError& error);
  // The lifecycle; the finished mark is set however the run ends.
  virtual boost::asio::awaitable<Result<TaskResult>> run(Ctx ctx);

  // {"action_name", "deps", "id"}.
  nlohmann::json to_value() const;
};

// A task whose descriptor is a `ToolExtra`.
class ToolTask : public Task {
 public:
  explicit ToolTask(ToolExtra extra) : extra_(std::move(extra)) {}
  std::string_view name() const override { return extra_.name; }
  std::string_view action_name() const override { return extra_.action_name; }
  bool show() const override { return extra_.show; }
  Uuid run_id() const override { return extra_.run_id ? *extra_.run_id : new_run_id(); }
  std::optional<Uuid> parent_id() const override { return extra_.parent_id; }
  void set_parent_id(Uuid id) override { extra_.parent_id = id; }
  const nlohmann::json& metadata() const override { return extra_.metadata; }
  std::optional<std::int32_t> task_id() const override { return extra_.task_id; }
  const ToolExtra& extra() const { return extra_; }

 protected:
  ToolExtra extra_;
};

// A tool whose own hooks report nothing: the agent it runs speaks for it.
class SilentToolTask : public ToolTask {
 public:
  using ToolTask::ToolTask;
  boost::asio::awaitable<Result<void>> before(Ctx ctx) override;
  boost::asio::awaitable<Result<void>> end(Ctx ctx, const TaskResult& result) override;
  boost::asio::awaitable<Result<void>> error(Ctx ctx, const AgentError& error) override;
};

}  // namespace tasks
}  // namespace arvelle
