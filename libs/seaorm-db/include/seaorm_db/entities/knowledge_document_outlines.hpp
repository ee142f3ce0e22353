/*
 * Describes an outline row as a column list that SEAORM_DB_ENTITY expands into the entity.
 */
#pragma once
// A document outline tree as JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::knowledge_document_outlines {

// A type with a comma in its template arguments, such as std::map<int, int>, would be split into
// two arguments of X; the types here have none.
#define SEAORM_DB_KNOWLEDGE_DOCUMENT_OUTLINES_COLUMNS(X) \
  X(id, std::int64_t) \
  X(document_id, std::int64_t) \
  X(outlines, ::seaorm_db::pg::Json) \
  X(created_by_user_id, std::int64_t) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp)

SEAORM_DB_ENTITY(knowledge_document_outlines, SEAORM_DB_KNOWLEDGE_DOCUMENT_OUTLINES_COLUMNS, "id")

}  // namespace seaorm_db::entities::knowledge_document_outlines
