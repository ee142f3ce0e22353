#include "arvelle/tasks/into_tasks.hpp"

#include "tracing/tracing.hpp"

namespace arvelle::tasks {

constexpr const char* kTarget = "arvelle::tasks::thought";

ToolExtra plan_template(std::optional<Uuid> parent_id) {
  ToolExtra extra;
  extra.metadata = nlohmann::json::object();
  extra.parent_id = parent_id;
  extra.show = true;
  return extra;
}

TaskList as_tasks(Thought plan, const ToolExtra&, SharedSeenSet) {
  for (const auto& step : plan.tasks)
    TRACE_WARN(kTarget, "plan step {} skipped: no tool runs \"{}\" steps yet", step.id, to_text(step.function));
  return {};
}

TaskList as_tasks(SearchVerify plan, const ToolExtra&, SharedSeenSet) {
  for (const auto& query : plan.search_queries) TRACE_WARN(kTarget, "search step skipped: no tool runs \"{}\" yet", query);
  return {};
}

}  // namespace arvelle::tasks
