#pragma once
// The parameters of one chat turn as the chat API hands them to the agent context, and
// their JSON form, which becomes the turn's read-only run metadata.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"

namespace arvelle {

// The user's message: plain text, or the long-document form (text and document ids).
struct ArvelleMsg {
  struct LongDoc {
    std::string text;
    std::vector<std::int64_t> doc_ids;
  };
  std::variant<std::string, LongDoc> value;
  nlohmann::json to_json() const;
};

struct ArvelleParam {
  ArvelleMsg original_message;
  seaorm_db::entities::DocumentPurpose intention = seaorm_db::entities::DocumentPurpose::GeneralQa;
  bool deep_search = false;
  bool slow_search = false;
  bool search_kb = false;
  bool search_web = false;
  bool search_scholar = false;
};

struct AgentCtxParams {
  std::int64_t session_id = 0;
  std::int64_t team_id = 0;
  bool stream = true;
  std::vector<std::int64_t> doc_ids;
  std::vector<std::int64_t> user_ids;
  std::vector<std::int64_t> team_ids;
  std::vector<std::int64_t> kb_ids;
  std::optional<nlohmann::json> history;
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> user_id;
  ArvelleParam agent;  // flattened into the same object
  std::optional<std::int64_t> history_limit;

  // Every member present (absent ones as null); the agent's members at the top level.
  nlohmann::json to_json() const;
};

}  // namespace arvelle
