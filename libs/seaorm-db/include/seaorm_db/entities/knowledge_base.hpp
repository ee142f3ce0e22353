#pragma once
// Knowledge bases of a team, nested by parent and root.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::knowledge_base {

#define SEAORM_DB_KNOWLEDGE_BASE_COLUMNS(X) \
  X(id, std::int64_t) \
  X(team_id, std::int64_t) \
  X(parent_id, std::optional<std::int64_t>) \
  X(name, std::string) \
  X(description, std::optional<std::string>) \
  X(is_active, bool) \
  X(created_by_user_id, std::int64_t) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp) \
  X(purpose, DocumentPurpose) \
  X(root_id, std::optional<std::int64_t>) \
  X(hash, std::string) \
  X(is_folder, bool) \
  X(source_path, std::optional<std::string>)

SEAORM_DB_ENTITY(knowledge_base, SEAORM_DB_KNOWLEDGE_BASE_COLUMNS, "id")

// "Model { id: 1, ... }" as written into log lines.
std::string debug_text(const Model& m);

}  // namespace seaorm_db::entities::knowledge_base
