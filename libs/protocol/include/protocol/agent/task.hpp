#pragma once
// One step of a search plan: what it does, what runs it, with which parameters and
// after which other steps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "utils/strict_json.hpp"

namespace protocol::agent::task {

// What runs a step. JSON: {"agent": name} for Agent, else "search", "llm",
// "termination" or "searchVerify".
struct TaskFunction {
  enum class Kind { Agent, Search, Llm, Termination, SearchVerify };
  Kind kind = Kind::Search;
  std::string agent;  // the agent's name, for Kind::Agent only

  static TaskFunction make_agent(std::string name) { return {Kind::Agent, std::move(name)}; }
  static TaskFunction search() { return {Kind::Search, {}}; }
  static TaskFunction llm() { return {Kind::Llm, {}}; }
  static TaskFunction termination() { return {Kind::Termination, {}}; }
  static TaskFunction search_verify() { return {Kind::SearchVerify, {}}; }
  friend bool operator==(const TaskFunction&, const TaskFunction&) = default;
};

struct Task {
  std::int64_t id = -1;
  std::string task;
  std::optional<TaskFunction> function;
  std::optional<nlohmann::json> function_paras;  // a JSON object
  std::vector<std::int64_t> dep;
  friend bool operator==(const Task&, const Task&) = default;
};

nlohmann::ordered_json to_json(const TaskFunction& function);
nlohmann::ordered_json to_json(const Task& task);

utils::strict_json::Result<TaskFunction> read_task_function(const utils::strict_json::Value& value);
utils::strict_json::Result<Task> read_task(const utils::strict_json::Value& value);
utils::strict_json::Result<Task> read_task(std::string_view json_text);

// Log form: Task { id: 1, task: "q", function: Some(Search), function_paras: None, dep: [] }
std::string debug_string(const TaskFunction& function);
std::string debug_string(const Task& task);

struct TaskBuilderError {
  enum class Kind { UninitializedField, ValidationError };
  Kind kind;
  std::string text;  // the field's name, or the message
};
std::string debug_string(const TaskBuilderError& error);

// Builds a task from the fields that were set; the others take their defaults
// (id -1, empty text, no function, no parameters, no dependencies).
class TaskBuilder {
 public:
  TaskBuilder& task(std::string text);
  TaskBuilder& function(std::optional<TaskFunction> function);
  TaskBuilder& function_paras(std::optional<nlohmann::json> paras);
  tl::expected<Task, TaskBuilderError> build() const;

 private:
  std::optional<std::string> task_;
  std::optional<std::optional<TaskFunction>> function_;
  std::optional<std::optional<nlohmann::json>> function_paras_;
};

}  // namespace protocol::agent::task
