/*
 * Answers a question straight from the chat model, with no planning or search step: the text
 * becomes the single user message of one request under kIdentityPrompt, and the streamed outcome
 * is returned as it is. The first true passed to build_request is the history flag that LlmAgent
 * and PlannerAgent set by condition.
 */
#include "arvelle/core/agents/general_qa_agent.hpp"

#include "arvelle/core/agents/llm_agent.hpp"

namespace arvelle::agents {

namespace asio = boost::asio;

GeneralQaAgent::GeneralQaAgent(std::string text) : messages_{Message::user(std::move(text))} {}

std::optional<std::string_view> GeneralQaAgent::system_prompt() const { return kIdentityPrompt; }

asio::awaitable<Result<TaskResult>> GeneralQaAgent::run_inner(Ctx ctx) {
  auto request = co_await ctx->build_request(messages_, std::string(kIdentityPrompt), std::nullopt, std::nullopt,
                                             std::nullopt, true, true);
  if (!request) co_return tl::unexpected(AgentError::build_request(request.error()));
  co_return co_await ctx->on_agent_stream(std::move(*request), *this, std::nullopt);
}

}  // namespace arvelle::agents
