/*
 * Writes the parameters of a request as one flat JSON object, lifting the fields of the nested
 * agent part to the top level. Unset optionals are written as null, so the set of keys is the same
 * for every request.
 */
#include "arvelle/context/params.hpp"

namespace arvelle {
namespace {

template <class T>
nlohmann::json opt(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json();
}

}  // namespace

// Plain text becomes a JSON string, and a LongDoc a two-element array: text "sum up" with ids 3
// and 5 gives ["sum up", [3, 5]].
nlohmann::json ArvelleMsg::to_json() const {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  const auto& doc = std::get<LongDoc>(value);
  return nlohmann::json::array({doc.text, doc.doc_ids});
}

nlohmann::json AgentCtxParams::to_json() const {
  return {
      {"session_id", session_id},
      {"team_id", team_id},
      {"stream", stream},
      {"doc_ids", doc_ids},
      {"user_ids", user_ids},
      {"team_ids", team_ids},
      {"kb_ids", kb_ids},
      {"history", history ? *history : nlohmann::json()},
      {"offset", opt(offset)},
      {"limit", opt(limit)},
      {"user_id", opt(user_id)},
      {"original_message", agent.original_message.to_json()},
      {"intention", seaorm_db::entities::to_json_text(agent.intention)},
      {"deep_search", agent.deep_search},
      {"slow_search", agent.slow_search},
      {"search_kb", agent.search_kb},
      {"search_web", agent.search_web},
      {"search_scholar", agent.search_scholar},
      {"history_limit", opt(history_limit)},
  };
}

}  // namespace arvelle
