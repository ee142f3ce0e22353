#pragma once
// User notes, each under one note mapping.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::notes {

#define SEAORM_DB_NOTES_COLUMNS(X) \
  X(id, std::int64_t) \
  X(team_id, std::int64_t) \
  X(title, std::optional<std::string>) \
  X(content, std::string) \
  X(metadata, ::seaorm_db::pg::Json) \
  X(tags, std::optional<std::vector<std::string>>) \
  X(created_by_user_id, std::int64_t) \
  X(source_id, std::optional<std::int64_t>) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp) \
  X(source_content, std::optional<std::string>) \
  X(color, std::string) \
  X(parent_id, std::int64_t)

SEAORM_DB_ENTITY(notes, SEAORM_DB_NOTES_COLUMNS, "id")

// Reads a record from JSON with the strict reader (seaorm_db/json_record.hpp).
tl::expected<Model, std::string> from_json(const ::utils::strict_json::Value& value);

}  // namespace seaorm_db::entities::notes
