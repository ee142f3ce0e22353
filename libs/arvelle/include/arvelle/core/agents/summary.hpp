#pragma once
// Document summaries: the planner that picks the documents a message names ("the 2nd",
// "第三篇", "最后一篇"), the tool that reads one document, and the agent that asks the
// model for its summary.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arvelle/core/agent.hpp"
#include "arvelle/tasks/task.hpp"

namespace arvelle::agents {

inline constexpr const char* kSummaryPrompt = "总结下面的文本";

// The summary-request words, in any case and anywhere in the text; or every message
// while SIMILARITY_THRESHOLD is negative.
bool is_summary_message(std::string_view text);
// The documents a message refers to by ordinal, in the message's order.
std::vector<std::int64_t> get_doc_id_index(std::string_view message, const std::vector<std::int64_t>& doc_ids);
// The text within `max` tokens: whole when it fits, else its head and tail around "\n...\n".
std::string cut_head_and_tail(std::string_view text, std::uint64_t max);

class SummaryPlanner final : public DescribedAgent {
 public:
  SummaryPlanner(std::string user_input, std::vector<std::int64_t> doc_ids);

  std::string_view name() const override { return "summary_planner"; }
  std::string_view action_name() const override { return user_input_; }
  std::optional<std::string_view> system_prompt() const override { return std::nullopt; }
  std::optional<std::string_view> user_input() const override { return user_input_; }

  boost::asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) override;

 private:
  std::string user_input_;
  std::vector<std::int64_t> doc_ids_;
};

class SummaryAgent final : public DescribedAgent {
 public:
  SummaryAgent(std::string text, std::optional<std::int32_t> task_id, std::int64_t doc_id,
               std::optional<Uuid> parent_id);

  std::string_view name() const override { return "summary_agent"; }
  std::string_view action_name() const override { return "Summarize Document"; }
  std::optional<std::string_view> system_prompt() const override { return kSummaryPrompt; }
  std::optional<std::string_view> user_input() const override { return text_; }

  boost::asio::awaitable<Result<TaskResult>> run_inner(Ctx ctx) override;

 private:
  std::string text_;
  std::int64_t doc_id_;
};

}  // namespace arvelle::agents

namespace arvelle::tasks {

// Reads one document's text and runs the summary agent on it; reports nothing itself.
class SummaryTool final : public SilentToolTask {
 public:
  SummaryTool(std::int32_t id, std::string action, std::vector<std::int32_t> deps, std::int64_t doc_id,
              ToolExtra extra);

  std::int32_t id() const override { return id_; }
  const std::vector<std::int32_t>& deps() const override { return deps_; }
  boost::asio::awaitable<Result<TaskResult>> start(Ctx ctx) override;

 private:
  std::int32_t id_;
  std::vector<std::int32_t> deps_;
  std::int64_t doc_id_;
};

}  // namespace arvelle::tasks
