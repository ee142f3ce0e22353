/*
 * Writes a completion row as JSON, replacing its ids, token counts and duration with decimal text,
 * so 42 becomes "42" and an absent optional becomes null. The other fields stay as Ops::to_json
 * wrote them.
 */
#include "seaorm_db/entities/chat_llm_completions.hpp"

namespace seaorm_db::entities::chat_llm_completions {

nlohmann::ordered_json to_json(const Model& m) {
  auto j = Ops::to_json(m);
  auto decimal = [](const auto& v) -> nlohmann::ordered_json {
    if constexpr (requires { v.has_value(); }) return v ? nlohmann::ordered_json(std::to_string(*v)) : nullptr;
    else return std::to_string(v);
  };
  j["id"] = decimal(m.id);
  j["message_id"] = decimal(m.message_id);
  j["completion_tokens"] = decimal(m.completion_tokens);
  j["prompt_tokens"] = decimal(m.prompt_tokens);
  j["total_tokens"] = decimal(m.total_tokens);
  j["duration_ms"] = decimal(m.duration_ms);
  return j;
}

}  // namespace seaorm_db::entities::chat_llm_completions
