#pragma once
// The task that has one web hit judged: fills the configured verification request with
// the step's query and the page content, keeps it within the prompt budget and runs a
// verifier agent on it. The task itself stays hidden; the agent's events stand for it,
// and only a failure is reported under the task's own name.
#include <cstdint>
#include <string>
#include <vector>

#include "arvelle/tasks/task.hpp"

namespace arvelle::tasks {

// VERIFIER_USER_PROMPT with "{question}" and then "{search_result}" replaced, cut to
// LLM_PROMPT_MAX_TOKEN tokens.
std::string verifier_user_prompt(const std::string& question, const std::string& content);

class VerifyTool final : public ToolTask {
 public:
  VerifyTool(std::int32_t id, std::string question, std::string title, std::string description, std::string content,
             std::string url, ToolExtra extra);

  std::int32_t id() const override { return id_; }
  const std::vector<std::int32_t>& deps() const override { return deps_; }
  boost::asio::awaitable<Result<void>> before(Ctx ctx) override;
  boost::asio::awaitable<Result<TaskResult>> start(Ctx ctx) override;
  boost::asio::awaitable<Result<void>> end(Ctx ctx, const TaskResult& result) override;

 private:
  std::int32_t id_;
  std::string question_, title_, description_, content_, url_;
  std::vector<std::int32_t> deps_;
};

}  // namespace arvelle::tasks
