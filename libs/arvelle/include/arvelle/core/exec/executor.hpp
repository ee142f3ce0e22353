#pragma once
// The agent that runs a list of tasks as a dependency graph, layer by layer: the tasks
// of a layer run concurrently, at most kMaxInFlight at a time, and each successful
// result is followed up through the context before the next result is taken.
#include <optional>

#include "arvelle/core/agent.hpp"

namespace arvelle::exec {

inline constexpr std::size_t kMaxInFlight = 5;

class ExecAgent final : public Agent {
 public:
  // Every task's parent becomes the executor's run id.
  ExecAgent(std::optional<Uuid> parent_id, TaskList tasks);

  std::string_view name() const override { return "executor_agent"; }
  std::string_view action_name() const override { return ""; }
  bool show() const override { return false; }
  Uuid run_id() const override { return run_id_; }
  std::optional<Uuid> parent_id() const override { return parent_id_; }
  void set_parent_id(Uuid id) override { parent_id_ = id; }
  const nlohmann::json& metadata() const override { return metadata_; }
  std::optional<std::string_view> system_prompt() const override { return std::nullopt; }
  std::optional<std::string_view> user_input() const override { return std::nullopt; }
  std::optional<TaskList> take_tasks() override { return std::exchange(tasks_, std::nullopt); }

  // Succeeds with {"parent_id", "run_id", "task": [run ids in list order]}.
  boost::asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) override;

 private:
  std::optional<TaskList> tasks_;
  nlohmann::json metadata_ = nlohmann::json::object();
  Uuid run_id_;
  std::optional<Uuid> parent_id_;
};

}  // namespace arvelle::exec
