#pragma once
// Answers a plain question directly: one model call with the identity prompt, the
// user's message and the session's recent history.
#include "arvelle/context/agent_context.hpp"
#include "arvelle/core/agent.hpp"

namespace arvelle::agents {

class GeneralQaAgent final : public DescribedAgent {
 public:
  explicit GeneralQaAgent(std::string text);

  std::string_view name() const override { return "general_qa_agent"; }
  std::string_view action_name() const override { return "General QA"; }
  std::optional<std::string_view> system_prompt() const override;

  boost::asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) override;

 private:
  std::vector<Message> messages_;
};

}  // namespace arvelle::agents
