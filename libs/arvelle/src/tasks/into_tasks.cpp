#include "arvelle/tasks/into_tasks.hpp"

#include "arvelle/tasks/tools/llm_tool.hpp"
#include "arvelle/tasks/tools/search/slow_search.hpp"
#include "arvelle/tasks/tools/search/tool.hpp"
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

namespace {

// A step's parameters (model output); a step whose parameters do not read is skipped.
template <class Param>
std::optional<Param> read_param(const Tool& step) {
  auto param = Param::read(step.function_paras);
  if (param) return std::move(*param);
  TRACE_WARN(kTarget, "plan step {} skipped: its parameters do not read: {}", step.id, param.error());
  return std::nullopt;
}

// One step's task, or nothing when the step cannot run.
std::unique_ptr<Task> step_task(Tool step, ToolExtra extra, const SharedSeenSet& seen) {
  extra.task_id = step.id;
  switch (step.function) {
    case ArdoTool::Llm: {
      auto param = read_param<LlmParam>(step);
      if (!param) return nullptr;
      return std::make_unique<LlmTool>(step.id, std::move(step.task), std::move(step.dep), std::move(*param),
                                       std::move(extra));
    }
    case ArdoTool::Search: {
      auto param = read_param<SearchParam>(step);
      if (!param) return nullptr;
      return std::make_unique<SearchTool>(step.id, std::move(step.task), std::move(step.dep), std::move(*param),
                                          std::move(extra));
    }
    case ArdoTool::SearchVerify: {
      // A verified search waits for nothing: its steps' dependencies are not kept.
      auto param = read_param<SlwoSearchParam>(step);
      if (!param) return nullptr;
      return std::make_unique<SlowSearchTool>(step.id, std::move(step.task), std::move(param->original_query),
                                              std::move(param->criteria), std::move(extra), seen);
    }
  }
  return nullptr;
}

}  // namespace

TaskList as_tasks(Thought plan, const ToolExtra& extra, SharedSeenSet seen) {
  TaskList out;
  for (auto& step : plan.tasks)
    if (auto task = step_task(std::move(step), extra, seen)) out.push_back(std::move(task));
  return out;
}

TaskList as_tasks(SearchVerify plan, const ToolExtra& extra, SharedSeenSet seen) {
  const std::string original = plan.original_query.value_or("");
  TaskList out;
  for (std::size_t i = 0; i < plan.search_queries.size(); ++i)
    out.push_back(std::make_unique<SlowSearchTool>(static_cast<std::int32_t>(i), std::move(plan.search_queries[i]),
                                                   original, plan.criteria, extra, seen));
  out.push_back(std::make_unique<SlowSearchTool>(static_cast<std::int32_t>(out.size()), original, original,
                                                 std::move(plan.criteria), extra, std::move(seen)));
  return out;
}

std::vector<Tool> to_steps(SearchVerify plan) {
  const std::string original = plan.original_query.value_or("");
  auto texts = std::move(plan.search_queries);
  texts.push_back(original);
  std::vector<Tool> steps;
  for (std::size_t i = 0; i < texts.size(); ++i)
    steps.push_back(Tool{static_cast<std::int32_t>(i),
                         std::move(texts[i]),
                         {},
                         ArdoTool::SearchVerify,
                         nlohmann::json{{"criteria", plan.criteria}, {"original_query", original}}});
  return steps;
}

}  // namespace arvelle::tasks
