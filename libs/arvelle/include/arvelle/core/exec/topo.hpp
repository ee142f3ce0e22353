#pragma once
// The bookkeeping of a task graph: ids, their edges and the queue of ready ids, and the
// graph paired with its tasks, handed out layer by layer.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tl/expected.hpp>

#include "arvelle/core/desc.hpp"
#include "arvelle/error.hpp"

namespace arvelle::exec {

struct TopoNode {
  std::size_t pending = 0;  // predecessors not handed out yet
  std::unordered_set<std::int32_t> successors;
};

// The cycles a walk of the graph found: the first few, and how many there are in all.
struct Cycles {
  std::vector<std::vector<std::int32_t>> first;  // each without repeating its closing id
  std::size_t count = 0;
};

class TopologicalSort {
 public:
  void insert(std::int32_t id);
  void add_dependency(std::int32_t predecessor, std::int32_t successor);
  // The cycles among the ids, a cycle found twice in a row counted once; only the first
  // `keep` are kept, since a plan where every step depends on every other has a number
  // of cycles that grows with the square of its size, each as long as the plan.
  Cycles find_cycles(std::size_t keep) const;
  // Hands out the ready ids and releases their successors; empty when none is ready.
  std::vector<std::int32_t> take_ready();

 private:
  bool queued(std::int32_t id) const;
  std::deque<std::int32_t> ready_;
  std::unordered_map<std::int32_t, TopoNode> nodes_;
};

class DagTasks {
 public:
  // The graph of the tasks; a cycle fails with "Deserialize Error: " and the first
  // cycles (with the count of the others).
  static Result<DagTasks> make(TaskList tasks);
  // The next layer's tasks; nothing once no id is ready.
  std::optional<TaskList> layer();

 private:
  TopologicalSort topo_;
  std::unordered_map<std::int32_t, std::unique_ptr<tasks::Task>> tasks_;
};

}  // namespace arvelle::exec
