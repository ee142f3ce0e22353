#pragma once
// Plans into runnable tasks: every step of a plan becomes one tool, made from a shared
// descriptor template; the tasks of one plan share one set of texts they have claimed.
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "arvelle/tasks/task.hpp"
#include "arvelle/tasks/thought.hpp"
#include "async_sync/async_mutex.hpp"

namespace arvelle::tasks {

struct SeenSet {
  async_sync::AsyncMutex mutex;
  std::unordered_set<std::string> values;
};
using SharedSeenSet = std::shared_ptr<SeenSet>;

inline SharedSeenSet new_seen_set() { return std::make_shared<SeenSet>(); }

// The template of the tools a plan handed to the run loop becomes: no name, no action,
// no task id, empty metadata, no run id, the given parent, shown.
ToolExtra plan_template(std::optional<Uuid> parent_id);

// The tasks of a plan, possibly none. A step that cannot become a task is skipped with
// a warning; its dependants still run.
TaskList as_tasks(Thought plan, const ToolExtra& extra, SharedSeenSet seen);
TaskList as_tasks(SearchVerify plan, const ToolExtra& extra, SharedSeenSet seen);

// The plan's queries and then its original query as "search_verify" steps, ids from 0,
// each carrying {"criteria", "original_query"}. The original query must be filled.
std::vector<Tool> to_steps(SearchVerify plan);

}  // namespace arvelle::tasks
