/*
 * Describes a conversation row as a column list that SEAORM_DB_ENTITY expands into the entity.
 */
#pragma once
// One conversation of a team, optionally bound to a document.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::chat_sessions {

// title and doc_id may be unset, so check them before use; metadata and category have plain types
// and hold a value in each record.
#define SEAORM_DB_CHAT_SESSIONS_COLUMNS(X) \
  X(id, std::int64_t) \
  X(team_id, std::int64_t) \
  X(title, std::optional<std::string>) \
  X(metadata, ::seaorm_db::pg::Json) \
  X(is_active, bool) \
  X(created_by_user_id, std::int64_t) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp) \
  X(doc_id, std::optional<std::int64_t>) \
  X(category, SessionCategory)

SEAORM_DB_ENTITY(chat_sessions, SEAORM_DB_CHAT_SESSIONS_COLUMNS, "id")

}  // namespace seaorm_db::entities::chat_sessions
