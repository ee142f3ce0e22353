#pragma once
// The answering agent: asks the model once, with the passages the turn's searches
// gathered when a question-answering search ran, or with the bare question otherwise.
#include <optional>
#include <string>

#include "arvelle/core/agent.hpp"

namespace arvelle::agents {

inline constexpr const char* kIdentityPrompt = "你是Orvanel开发的人工智能助手 ArdoModel。";

// "根据以下…片段。" + "\n\n## 文本片段\n" + passages + "\n\n## 后续问题\n<question>" + question + "</question>"
std::string passage_prompt(const std::string& passages, const std::string& question);

class LlmAgent final : public DescribedAgent {
 public:
  LlmAgent(std::string action, std::string question, std::optional<std::int32_t> task_id, std::optional<Uuid> parent_id,
           bool with_history);

  std::string_view name() const override { return "llm_agent"; }
  std::string_view action_name() const override { return action_; }
  std::optional<std::string_view> system_prompt() const override { return kIdentityPrompt; }
  std::optional<std::string_view> user_input() const override { return question_; }

  boost::asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) override;

  bool with_history() const { return with_history_; }

 private:
  std::string action_;
  std::string question_;
  bool with_history_;
};

}  // namespace arvelle::agents
