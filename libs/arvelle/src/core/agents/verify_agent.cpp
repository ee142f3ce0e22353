#include "arvelle/core/agents/verify_agent.hpp"

#include "arvelle/context/agent_context.hpp"

namespace arvelle::agents {

namespace asio = boost::asio;

const char* const kVerificationPrompt =
    "You are a professional content verification expert responsible for evaluating whether the searched materials "
    "match the user's specific requirements.\n"
    "\n"
    "## Your Task\n"
    "Analyze the user's requirements and the provided search materials carefully, and determine whether the materials "
    "satisfy the user's needs.\n"
    "\n"
    "## Evaluation Criteria\n"
    "1. **Relevance**: Does the material directly address the topic and intent of the user's requirement?\n"
    "2. **Completeness**: Does the material cover the key aspects the user asked about?\n"
    "3. **Accuracy**: Is the information correct, consistent and supported by credible sources?\n"
    "4. **Timeliness**: For time-sensitive requirements, is the information current enough to be useful?\n"
    "5. **Depth**: Does the material go beyond surface statements and offer substantive detail?\n"
    "\n"
    "## Output Format\n"
    "You must strictly output in the following JSON format, without including any other content:\n"
    "{\n"
    "  \"reasoning\": \"A detailed explanation of your judgment, covering the strengths and weaknesses of the materials\",\n"
    "  \"matches\": \"yes/no/partial\"\n"
    "}\n"
    "\n"
    "## Judgment Principles\n"
    "- match is \"yes\": the materials basically satisfy the user's requirements and provide valuable information.\n"
    "- match is \"no\": the materials are irrelevant, clearly insufficient, or of poor quality.\n"
    "- match is \"partial\": the materials satisfy part of the requirements but have obvious deficiencies.\n"
    "\n"
    "## Important Notes\n"
    "- Stay objective and impartial; judge only by the materials provided.\n"
    "- Give specific and constructive analysis in the reasoning field.\n"
    "- Point out deficiencies even when the materials partially match.\n"
    "- Consider the user's likely use cases and purposes when judging.";

VerifyAgent::VerifyAgent(std::optional<Uuid> parent_id, std::string user_input, std::string title,
                         nlohmann::json metadata, std::optional<std::int32_t> task_id)
    : DescribedAgent(parent_id, task_id, std::move(metadata)),
      user_input_(std::move(user_input)),
      action_(std::move(title)) {}

asio::awaitable<Result<TaskResult>> VerifyAgent::run_inner(Ctx ctx) {
  auto request = co_await ctx->build_request({}, std::string(kVerificationPrompt), user_input_, std::nullopt,
                                             std::nullopt, false, false);
  if (!request) co_return tl::unexpected(AgentError::build_request(request.error()));
  co_return co_await ctx->on_agent_stream(std::move(*request), *this, std::nullopt);
}

}  // namespace arvelle::agents
