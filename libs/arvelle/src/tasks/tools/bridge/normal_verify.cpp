#include "arvelle/tasks/tools/bridge/normal_verify.hpp"

#include "arvelle/context/agent_context.hpp"
#include "arvelle/core/agents/verify_agent.hpp"
#include "conf/config.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace arvelle::tasks {

namespace asio = boost::asio;
constexpr const char* kTarget = "arvelle::tasks::tools::bridge::normal_verify";

namespace {
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t at = 0;
  for (auto hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
    out.append(text, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}
}  // namespace

std::string verifier_user_prompt(const std::string& question, const std::string& content) {
  auto config = conf::config();
  std::string prompt = config->verifier_user_prompt;
  replace_all(prompt, "{question}", question);
  replace_all(prompt, "{search_result}", content);
  const auto budget = config->llm_prompt_max_token;
  if (utils::str::calculate_length(prompt) > budget) {
    TRACE_DEBUG(kTarget, "User prompt exceeds max context tokens, truncating...");
    prompt = utils::str::truncate_text(prompt, budget);
  }
  return prompt;
}

VerifyTool::VerifyTool(std::int32_t id, std::string question, std::string title, std::string description,
                       std::string content, std::string url, ToolExtra extra)
    : ToolTask(std::move(extra)),
      id_(id),
      question_(std::move(question)),
      title_(std::move(title)),
      description_(std::move(description)),
      content_(std::move(content)),
      url_(std::move(url)) {
  extra_.action_name = question_;
  extra_.name = "Verify";
  extra_.run_id = new_run_id();
  extra_.show = false;
}

asio::awaitable<Result<void>> VerifyTool::before(Ctx) {
  TRACE_INFO(kTarget, "do nothing for verify tool");
  co_return Result<void>{};
}

asio::awaitable<Result<void>> VerifyTool::end(Ctx, const TaskResult&) { co_return Result<void>{}; }

asio::awaitable<Result<TaskResult>> VerifyTool::start(Ctx ctx) {
  nlohmann::json metadata = {{"description", description_}, {"title", title_}, {"url", url_}};
  std::unique_ptr<Agent> agent = std::make_unique<agents::VerifyAgent>(
      extra_.parent_id, verifier_user_prompt(question_, content_), title_, std::move(metadata), extra_.task_id);
  co_return co_await ctx->run(std::move(agent));
}

}  // namespace arvelle::tasks
