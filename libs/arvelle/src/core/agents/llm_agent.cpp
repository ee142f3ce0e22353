/*
 * Produces the written answer of a turn with one streamed model request. When the context says a
 * search has been made, the question is wrapped together with the documents found, cut to the
 * configured token budget; otherwise it is sent bare and a warning is logged.
 */
#include "arvelle/core/agents/llm_agent.hpp"

#include "arvelle/context/agent_context.hpp"
#include "arvelle/passage.hpp"
#include "conf/config.hpp"
#include "tracing/tracing.hpp"

namespace arvelle::agents {

namespace asio = boost::asio;
constexpr const char* kTarget = "arvelle::core::agent::llm";

std::string passage_prompt(const std::string& passages, const std::string& question) {
  return "根据以下检索得到的文本片段，回答后续问题。回答时引用用于回答的文本片段。\n\n## 文本片段\n" + passages +
         "\n\n## 后续问题\n<question>" + question + "</question>";
}

LlmAgent::LlmAgent(std::string action, std::string question, std::optional<std::int32_t> task_id,
                   std::optional<Uuid> parent_id, bool with_history)
    : DescribedAgent(parent_id, task_id),
      action_(std::move(action)),
      question_(std::move(question)),
      with_history_(with_history) {}

asio::awaitable<Result<TaskResult>> LlmAgent::run_inner(Ctx ctx) {
  std::string prompt;
  // The flag decides, not the number of documents: once it is set, the passage prompt is used even
  // if documents() is empty.
  if (ctx->searched->load()) {
    const auto budget = conf::config()->llm_prompt_max_token;
    prompt = passage_prompt(passage::as_passages(ctx->documents(), budget), question_);
  } else {
    TRACE_WARN(kTarget, "not found document for llm_agent task {}", to_text(run_id_));
    prompt = question_;
  }
  // The prompt goes in as the third argument, so the message list stays empty.
  auto request = co_await ctx->build_request({}, std::string(kIdentityPrompt), std::move(prompt), std::nullopt,
                                             std::nullopt, with_history_, true);
  if (!request) co_return tl::unexpected(AgentError::build_request(request.error()));
  co_return co_await ctx->on_agent_stream(std::move(*request), *this, std::nullopt);
}

}  // namespace arvelle::agents
