#pragma once
// Turns the user's message into a task plan: one model call with a fixed system prompt,
// the message followed by the configured plan-format instruction, and the recent
// history unless the previous turn asked the same question. A reply that is no plan is
// answered as a question that needs no search (one answering step), and the planner's end
// event tells the user why.
#include "arvelle/core/agent.hpp"

namespace arvelle::agents {

inline constexpr const char* kPlannerPrompt = "你是 ArdoModel。你可以调用 search 和 llm 能力，并进行任务规划。";

enum class PlannerSuffix { General, Search };
// PLAN_SUFFIX or SEARCH_PLAN_SUFFIX of the configuration at the time of the call.
std::string suffix_text(PlannerSuffix suffix);

class PlannerAgent final : public DescribedAgent {
 public:
  PlannerAgent(std::string user_input, PlannerSuffix suffix);

  std::string_view name() const override { return "planner_agent"; }
  std::string_view action_name() const override { return "Task planning"; }
  std::optional<std::string_view> system_prompt() const override { return kPlannerPrompt; }
  std::optional<std::string_view> user_input() const override { return user_input_; }
  PlannerSuffix suffix() const { return suffix_; }

  boost::asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) override;
  boost::asio::awaitable<Result<void>> end(Ctx ctx, const TaskResult& result) override;

 private:
  // False when the newest stored event of an earlier turn asked the same question.
  boost::asio::awaitable<bool> with_history(const Ctx& ctx) const;

  std::string user_input_;
  PlannerSuffix suffix_;
  std::string notice_;  // why the turn goes without the model's plan; empty when it has one
};

}  // namespace arvelle::agents
