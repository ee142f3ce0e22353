#pragma once
// The body of one chat turn, its strict reading, and its conversion into the turn's
// parameters.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "arvelle/context/params.hpp"
#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "server/pagination.hpp"
#include "utils/strict_json.hpp"

namespace server::routers::chat::completions {

inline constexpr std::int64_t kMaxPageSize = 1000;

using IdTexts = std::optional<std::vector<std::string>>;

struct AgentParams {
  std::optional<std::string> session_id;
  std::string team_id;
  std::string message;
  bool stream = false;
  seaorm_db::entities::DocumentPurpose intention = seaorm_db::entities::DocumentPurpose::KnowledgeQa;
  IdTexts doc_ids;
  IdTexts user_ids;
  IdTexts team_ids;
  IdTexts knowledge_base_ids;
  std::optional<nlohmann::json> history;
  bool deep_search = false;
  bool slow_search = false;
  bool search_kb = true;
  bool search_web = false;
  bool search_scholar = false;
  // None when "page" or "page_size" does not read: a bad page never fails the body.
  std::optional<request::page::Pagination> pagination;
};

// An object only: unknown keys ignored, repeated keys refused, null only where the
// field allows it, ids as strings.
utils::strict_json::Result<AgentParams> read_agent_params(const utils::strict_json::Value& value);

// The values that parse as signed 64-bit decimal integers, in order.
std::vector<std::int64_t> parsed_ids(const IdTexts& texts);

// The turn's parameters: "team id is not a i64" or "session id is not set" when those do
// not parse; ids in the lists that do not parse are dropped; limit = page_size or 20,
// offset = (page - 1) x limit (within 1..kMaxPageSize and 64 bits). `user_id` and `history_limit` are left for the
// caller.
tl::expected<arvelle::AgentCtxParams, std::string> to_ctx_params(const AgentParams& params);

// The request's debug line: "[completions] [request] message: ..., search_scholar: ...".
std::string request_line(const AgentParams& params);

nlohmann::ordered_json agent_params_schema();

}  // namespace server::routers::chat::completions
