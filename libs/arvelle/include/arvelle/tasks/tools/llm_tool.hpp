#pragma once
// The task of an "llm" plan step: runs an answering agent for the step in the same turn.
// Its own hooks report nothing; the agent's events stand for the step.
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "arvelle/tasks/task.hpp"

namespace arvelle::tasks {

// The step's query: a placeholder ("<|...|>": the turn's own message) or plain text.
struct LlmQuery {
  enum class Kind { Placeholder, PlainText };
  Kind kind = Kind::PlainText;
  std::string text;
  static LlmQuery from(std::string text);
};

struct LlmParam {
  LlmQuery llm_query;
  // {"llm_query": "..."} (other keys ignored) or ["..."].
  static tl::expected<LlmParam, std::string> read(const nlohmann::json& value);
};

class LlmTool final : public SilentToolTask {
 public:
  LlmTool(std::int32_t id, std::string task, std::vector<std::int32_t> deps, LlmParam param, ToolExtra extra);

  std::int32_t id() const override { return id_; }
  const std::vector<std::int32_t>& deps() const override { return deps_; }
  boost::asio::awaitable<Result<TaskResult>> start(Ctx ctx) override;

 private:
  LlmParam param_;
  std::string task_;
  std::vector<std::int32_t> deps_;
  std::int32_t id_;
};

}  // namespace arvelle::tasks
