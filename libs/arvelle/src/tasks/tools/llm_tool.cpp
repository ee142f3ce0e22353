/*
 * Answers one language-model step of a plan. LlmParam::read parses the arguments and sorts the
 * query into placeholder or plain text; start then derives the question and the use of history
 * from that kind and runs an LlmAgent.
 */
#include "arvelle/tasks/tools/llm_tool.hpp"

#include "arvelle/context/agent_context.hpp"
#include "arvelle/core/agents/llm_agent.hpp"
#include "tracing/tracing.hpp"
#include "utils/strict_json.hpp"

namespace arvelle::tasks {

namespace asio = boost::asio;
constexpr const char* kTarget = "arvelle::tasks::tools::llm";

LlmQuery LlmQuery::from(std::string text) {
  // Just the two ends count: <|x|> is a placeholder, <|x stays plain text, and what stands between
  // the marks is kept but not examined.
  const bool placeholder = text.size() >= 2 && text.starts_with("<|") && text.ends_with("|>");
  return LlmQuery{placeholder ? Kind::Placeholder : Kind::PlainText, std::move(text)};
}

tl::expected<LlmParam, std::string> LlmParam::read(const nlohmann::json& json) {
  std::string query;
  auto done = utils::strict_json::read_struct(
      utils::strict_json::from_json(json), "LlmParam", {{"llm_query"}},
      [&query](std::size_t, const utils::strict_json::Value& field) {
        return utils::strict_json::assign(query, utils::strict_json::read_string(field));
      });
  if (!done) return tl::unexpected(std::move(done.error()));
  return LlmParam{LlmQuery::from(std::move(query))};
}

LlmTool::LlmTool(std::int32_t id, std::string task, std::vector<std::int32_t> deps, LlmParam param, ToolExtra extra)
    : SilentToolTask(std::move(extra)),
      param_(std::move(param)),
      task_(std::move(task)),
      deps_(std::move(deps)),
      id_(id) {
  extra_.action_name = task_;
  extra_.run_id = new_run_id();
  extra_.name = "Llm";
}

asio::awaitable<Result<TaskResult>> LlmTool::start(Ctx ctx) {
  // A placeholder answers the turn's own message with the session's history; plain
  // text is a question of its own, asked without history.
  std::string question;
  bool with_history = false;
  if (param_.llm_query.kind == LlmQuery::Kind::Placeholder) {
    TRACE_INFO(kTarget, "build history with doc and history, replace the system prompt");
    // The placeholder text itself is never sent as a question; without an original message the
    // task's own text stands in.
    question = ctx->original_message().value_or(task_);
    with_history = true;
  } else {
    TRACE_INFO(kTarget, "build history with doc and history");
    question = param_.llm_query.text;
  }
  agents::LlmAgent agent(task_, std::move(question), extra_.task_id, extra_.parent_id, with_history);
  // The agent lives in this coroutine's frame, so its run has to be awaited here, before the frame
  // goes away.
  co_return co_await agent.run(ctx);
}

}  // namespace arvelle::tasks
