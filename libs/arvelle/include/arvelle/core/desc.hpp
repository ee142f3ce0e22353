#pragma once
// How everything that runs in a turn describes itself (agents and tools alike), and the
// prompt side of agents.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "arvelle/uuid.hpp"

namespace arvelle {

namespace tasks {
class Task;
}
using TaskList = std::vector<std::unique_ptr<tasks::Task>>;

class TaskDesc {
 public:
  virtual ~TaskDesc() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view action_name() const = 0;
  virtual bool show() const = 0;
  virtual Uuid run_id() const = 0;
  virtual std::optional<Uuid> parent_id() const = 0;
  virtual void set_parent_id(Uuid id) = 0;
  virtual const nlohmann::json& metadata() const = 0;
  virtual std::optional<std::int32_t> task_id() const { return std::nullopt; }
};

class AgentDesc : public TaskDesc {
 public:
  virtual std::optional<std::string_view> system_prompt() const = 0;
  virtual std::optional<std::string_view> user_input() const = 0;
  // Moves out the tasks the agent holds; it holds none afterwards.
  virtual std::optional<TaskList> take_tasks() = 0;
};

}  // namespace arvelle
