#pragma once
// Answers a plain question directly: one model call with the identity prompt, the
// user's message and the session's recent history.
#include "arvelle/context/agent_context.hpp"
#include "arvelle/core/agent.hpp"

namespace arvelle::agents {

class GeneralQaAgent final : public Agent {
 public:
  explicit GeneralQaAgent(std::string text);

  std::string_view name() const override { return "general_qa_agent"; }
  std::string_view action_name() const override { return "General QA"; }
  bool show() const override { return true; }
  Uuid run_id() const override { return run_id_; }
  std::optional<Uuid> parent_id() const override { return parent_id_; }
  void set_parent_id(Uuid id) override { parent_id_ = id; }
  const nlohmann::json& metadata() const override { return metadata_; }
  std::optional<std::string_view> system_prompt() const override;
  std::optional<std::string_view> user_input() const override { return std::nullopt; }
  std::optional<TaskList> take_tasks() override { return std::nullopt; }

  boost::asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) override;

 private:
  std::vector<Message> messages_;
  nlohmann::json metadata_ = nlohmann::json::object();
  Uuid run_id_;
  std::optional<Uuid> parent_id_;
};

}  // namespace arvelle::agents
