#pragma once
// Judges whether one search hit meets the user's requirement: one model call with the
// verification instructions and the prepared request, without history.
#include "arvelle/core/agent.hpp"

namespace arvelle::agents {

extern const char* const kVerificationPrompt;

class VerifyAgent final : public DescribedAgent {
 public:
  VerifyAgent(std::optional<Uuid> parent_id, std::string user_input, std::string title, nlohmann::json metadata,
              std::optional<std::int32_t> task_id);

  std::string_view name() const override { return "verifier_agent"; }
  std::string_view action_name() const override { return action_; }
  std::optional<std::string_view> system_prompt() const override { return kVerificationPrompt; }
  std::optional<std::string_view> user_input() const override { return user_input_; }

  boost::asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) override;

 private:
  std::string user_input_;
  std::string action_;
};

}  // namespace arvelle::agents
