#pragma once
// Groups of users that own knowledge bases, chats and notes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::teams {

#define SEAORM_DB_TEAMS_COLUMNS(X) \
  X(id, std::int64_t) \
  X(name, std::string) \
  X(description, std::optional<std::string>) \
  X(created_by_user_id, std::int64_t) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp) \
  X(is_default, bool)

SEAORM_DB_ENTITY(teams, SEAORM_DB_TEAMS_COLUMNS, "id")

// Reads a record from JSON with the strict reader (seaorm_db/json_record.hpp).
tl::expected<Model, std::string> from_json(const ::utils::strict_json::Value& value);

}  // namespace seaorm_db::entities::teams
