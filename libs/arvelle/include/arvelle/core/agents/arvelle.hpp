#pragma once
// The agent at the root of every chat turn: chooses the one sub-agent that does the
// turn's work, loads the session's earlier question-and-answer pairs into the turn's
// history, and runs the sub-agent (and the plan it returns) in the turn.
#include <memory>
#include <optional>
#include <vector>

#include "arvelle/completion/message.hpp"
#include "arvelle/context/params.hpp"
#include "arvelle/core/agent.hpp"

namespace arvelle::agents {

// The sub-agent a turn's parameters call for.
enum class SubAgent { GeneralQa, PlannerGeneral, PlannerSearch, SearchPlanner, SummaryPlanner };
SubAgent choose_sub_agent(const ArvelleParam& param);

// The user and assistant messages of one stored model call ({"message": {"content"},
// "original_message"} or the same two values as an array); none when it does not read.
std::vector<completion::Message> messages_from(const nlohmann::json& raw_response);

class Arvelle final : public Agent {
 public:
  static Arvelle with_params(ArvelleParam param);
  Arvelle(std::unique_ptr<Agent> agent, std::optional<nlohmann::json> metadata);

  std::string_view name() const override { return "arvelle"; }
  std::string_view action_name() const override { return ""; }
  bool show() const override { return false; }
  Uuid run_id() const override { return run_id_; }
  std::optional<Uuid> parent_id() const override { return parent_id_; }
  void set_parent_id(Uuid id) override { parent_id_ = id; }
  const nlohmann::json& metadata() const override { return metadata_; }
  std::optional<std::string_view> system_prompt() const override { return std::nullopt; }
  std::optional<std::string_view> user_input() const override { return std::nullopt; }
  std::optional<TaskList> take_tasks() override { return std::nullopt; }

  boost::asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) override;
  const Agent* sub_agent() const { return agent_.get(); }

 private:
  boost::asio::awaitable<void> load_history(const Ctx& ctx) const;

  std::unique_ptr<Agent> agent_;
  nlohmann::json metadata_;
  Uuid run_id_;
  std::optional<Uuid> parent_id_;
};

}  // namespace arvelle::agents
