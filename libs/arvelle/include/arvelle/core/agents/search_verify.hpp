#pragma once
// Judges one hit of a verified search against the plan's criteria and the user's
// question: one model call with the hit rendered beside them (a paper as found, a
// knowledge-base hit as the whole text of its document or note), without history.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "arvelle/core/agent.hpp"
#include "seaorm_db/pool.hpp"
#include "search/scholar/paper.hpp"
#include "search/types.hpp"

namespace arvelle::agents {

inline constexpr const char* kSearchVerifyPrompt =
    "You are ArdoModel, a content validation expert created by Orvanel. Your task is to evaluate whether the search "
    "results meet the given verification criteria.";
inline constexpr const char* kSearchVerifySuffix = "\n</content>";

// The hit a verification judges.
struct ToBeVerified {
  std::variant<search::scholar::paper::Paper, search::KBSearchResult> item;

  // A paper's title; a knowledge-base hit's file name, else the first 25 characters of its text.
  std::string title() const;
  // What the agent's events carry about the hit, with the criteria.
  nlohmann::json metadata(const std::vector<std::string>& criteria) const;
  // The verification request and, for a knowledge-base hit, the source path of the text
  // it shows. A hit whose document cannot be read (missing, inactive) fails.
  boost::asio::awaitable<Result<std::pair<std::string, std::optional<std::string>>>> user_prompt(
      std::string original_query, std::string criteria, std::optional<seaorm_db::DatabaseConnection> db) const;
};

class SearchVerifyAgent final : public DescribedAgent {
 public:
  SearchVerifyAgent(std::optional<Uuid> parent_id, ToBeVerified item, std::vector<std::string> criteria,
                    const std::string& original_query, std::optional<std::int32_t> task_id);

  std::string_view name() const override { return "verification"; }
  std::string_view action_name() const override { return title_; }
  std::optional<std::string_view> system_prompt() const override { return kSearchVerifyPrompt; }

  boost::asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) override;

 private:
  std::string title_;
  std::vector<std::string> criteria_;
  std::string original_query_;
  ToBeVerified item_;
};

}  // namespace arvelle::agents
