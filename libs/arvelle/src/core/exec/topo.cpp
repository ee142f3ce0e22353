#include "arvelle/core/exec/topo.hpp"

#include <algorithm>

#include "arvelle/tasks/task.hpp"

namespace arvelle::exec {

bool TopologicalSort::queued(std::int32_t id) const {
  return std::find(ready_.begin(), ready_.end(), id) != ready_.end();
}

void TopologicalSort::insert(std::int32_t id) {
  if (nodes_.contains(id)) return;
  nodes_.emplace(id, TopoNode{});
  ready_.push_back(id);
}

void TopologicalSort::add_dependency(std::int32_t predecessor, std::int32_t successor) {
  auto& pred = nodes_[predecessor];
  if (!pred.successors.insert(successor).second) return;  // a repeated dependency counts once
  auto& succ = nodes_[successor];
  if (succ.pending == 0) std::erase(ready_, successor);
  ++succ.pending;
  if (nodes_[predecessor].pending == 0 && !queued(predecessor)) ready_.push_back(predecessor);
}

Cycles TopologicalSort::find_cycles(std::size_t keep) const {
  // Depth-first walk with an explicit stack: a long dependency chain from a model's plan
  // must not deepen the call stack.
  Cycles cycles;
  std::vector<std::int32_t> last;  // the cycle found last, to count a repeat once
  std::unordered_set<std::int32_t> visited;
  for (const auto& [root, unused] : nodes_) {
    if (visited.contains(root)) continue;
    std::unordered_set<std::int32_t> on_path;
    std::vector<std::int32_t> path;
    struct Frame {
      std::int32_t id;
      std::vector<std::int32_t> next;
      std::size_t at = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](std::int32_t id) {
      if (on_path.contains(id)) {
        auto it = std::find(path.begin(), path.end(), id);
        if (it == path.end() || std::equal(it, path.end(), last.begin(), last.end())) return;
        last.assign(it, path.end());
        ++cycles.count;
        if (cycles.first.size() < keep) cycles.first.push_back(last);
        return;
      }
      if (visited.contains(id)) return;
      visited.insert(id);
      on_path.insert(id);
      path.push_back(id);
      Frame f{id, {}, 0};
      if (auto n = nodes_.find(id); n != nodes_.end())
        f.next.assign(n->second.successors.begin(), n->second.successors.end());
      stack.push_back(std::move(f));
    };
    enter(root);
    while (!stack.empty()) {
      auto& top = stack.back();
      if (top.at < top.next.size()) {
        enter(top.next[top.at++]);
        continue;
      }
      on_path.erase(top.id);
      path.pop_back();
      stack.pop_back();
    }
  }
  return cycles;
}

std::vector<std::int32_t> TopologicalSort::take_ready() {
  std::vector<std::int32_t> layer(ready_.begin(), ready_.end());
  ready_.clear();
  for (auto id : layer) {
    auto node = nodes_.find(id);
    if (node == nodes_.end()) continue;
    auto successors = std::move(node->second.successors);
    nodes_.erase(node);
    for (auto s : successors) {
      auto succ = nodes_.find(s);
      if (succ != nodes_.end() && succ->second.pending > 0) --succ->second.pending;
    }
  }
  for (const auto& [id, node] : nodes_)
    if (node.pending == 0 && !queued(id)) ready_.push_back(id);
  return layer;
}

Result<DagTasks> DagTasks::make(TaskList tasks) {
  DagTasks dag;
  for (const auto& task : tasks) {
    const auto id = task->id();
    dag.topo_.insert(id);
    for (auto d : task->deps()) dag.topo_.add_dependency(d, id);
  }
  constexpr std::size_t kReportedCycles = 20;
  auto cycles = dag.topo_.find_cycles(kReportedCycles);
  if (cycles.count > 0) {
    std::string message;
    for (const auto& cycle : cycles.first) {
      if (!message.empty()) message += ",";
      for (auto id : cycle) message += std::to_string(id);
    }
    if (cycles.count > cycles.first.size())
      message += ", and " + std::to_string(cycles.count - cycles.first.size()) + " more cycles";
    return tl::unexpected(AgentError::deserialize(message));
  }
  for (auto& task : tasks) {
    const auto id = task->id();
    dag.tasks_[id] = std::move(task);  // a later task with the same id replaces the earlier one
  }
  return dag;
}

std::optional<TaskList> DagTasks::layer() {
  auto ids = topo_.take_ready();
  if (ids.empty()) return std::nullopt;
  TaskList out;
  for (auto id : ids) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) continue;
    out.push_back(std::move(it->second));
    tasks_.erase(it);
  }
  return out;
}

}  // namespace arvelle::exec
