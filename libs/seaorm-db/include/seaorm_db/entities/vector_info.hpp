/*
 * Generates the record types and SQL operations for the vector_info table from a single column
 * list.
 */
#pragma once
// Vector collections written to, with their creator.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::vector_info {

#define SEAORM_DB_VECTOR_INFO_COLUMNS(X) \
  X(id, std::int64_t) \
  X(collection_name, std::optional<std::string>) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp) \
  X(created_by_user_id, std::int64_t)

// Ops::update fails if the `id` slot is unset; with `id` held but no other slot set, it selects
// the row and returns it unchanged.
SEAORM_DB_ENTITY(vector_info, SEAORM_DB_VECTOR_INFO_COLUMNS, "id")

}  // namespace seaorm_db::entities::vector_info
