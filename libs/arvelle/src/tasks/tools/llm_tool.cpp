#include "arvelle/tasks/tools/llm_tool.hpp"

#include "arvelle/context/agent_context.hpp"
#include "arvelle/core/agents/llm_agent.hpp"
#include "tracing/tracing.hpp"

namespace arvelle::tasks {

namespace asio = boost::asio;
constexpr const char* kTarget = "arvelle::tasks::tools::llm";

LlmQuery LlmQuery::from(std::string text) {
  const bool placeholder = text.size() >= 2 && text.starts_with("<|") && text.ends_with("|>");
  return LlmQuery{placeholder ? Kind::Placeholder : Kind::PlainText, std::move(text)};
}

tl::expected<LlmParam, std::string> LlmParam::read(const nlohmann::json& value) {
  const nlohmann::json* query = nullptr;
  if (value.is_object()) {
    auto it = value.find("llm_query");
    if (it == value.end()) return tl::unexpected(std::string("missing field `llm_query`"));
    query = &*it;
  } else if (value.is_array()) {
    if (value.size() != 1)
      return tl::unexpected("invalid length " + std::to_string(value.size()) +
                            ", expected struct LlmParam with 1 element");
    query = &value[0];
  } else {
    return tl::unexpected(std::string("invalid type: ") + value.type_name() + ", expected struct LlmParam");
  }
  if (!query->is_string())
    return tl::unexpected(std::string("invalid type: ") + query->type_name() + ", expected a string");
  return LlmParam{LlmQuery::from(query->get<std::string>())};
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
    question = ctx->original_message().value_or(task_);
    with_history = true;
  } else {
    TRACE_INFO(kTarget, "build history with doc and history");
    question = param_.llm_query.text;
  }
  agents::LlmAgent agent(task_, std::move(question), extra_.task_id, extra_.parent_id, with_history);
  co_return co_await agent.run(ctx);
}

}  // namespace arvelle::tasks
