#pragma once
// A search plan: the model's thought plus its steps.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/task.hpp"

namespace protocol::agent::dag {

struct Dag {
  std::string thought;
  std::vector<task::Task> tasks;
  friend bool operator==(const Dag&, const Dag&) = default;
};

nlohmann::ordered_json to_json(const Dag& dag);

// Strict reading of a model's answer: {"thought": ..., "tasks": [...]} or
// [thought, tasks]; unknown keys ignored, repeated keys refused.
utils::strict_json::Result<Dag> read_dag(const utils::strict_json::Value& value);
utils::strict_json::Result<Dag> read_dag(std::string_view json_text);

std::string debug_string(const Dag& dag);

}  // namespace protocol::agent::dag
