#pragma once
// Plans a verified search: one call (not streamed, without history) that breaks the
// user's query into search queries and criteria; such a reply becomes one verified-search
// step per query and one for the user's own message, with the criteria as the plan's
// metadata. Any other reply is handed on as it came.
#include "arvelle/core/agent.hpp"

namespace arvelle::agents {

inline constexpr const char* kSearchPlannerPrompt =
    "You are ArdoModel, an analytical assistant created by Orvanel. Your task is to analyze the user's query, break it "
    "down into key components, and generate specific, actionable search queries and verification criteria.";

class SearchPlanner final : public DescribedAgent {
 public:
  explicit SearchPlanner(std::string query);

  std::string_view name() const override { return "search_verify_agent"; }
  std::string_view action_name() const override { return "Search And Verify"; }
  std::optional<std::string_view> system_prompt() const override { return kSearchPlannerPrompt; }

  boost::asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) override;

 private:
  std::string query_;
};

}  // namespace arvelle::agents
