/*
 * Describes a status entry of a document as a column list that SEAORM_DB_ENTITY expands into the
 * entity.
 */
#pragma once
// One recorded processing status of a document.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::knowledge_document_history {

// Macros ignore namespaces, so the list's name carries the entity's name to stay distinct from the
// lists of the other entity headers.
#define SEAORM_DB_KNOWLEDGE_DOCUMENT_HISTORY_COLUMNS(X) \
  X(id, std::int64_t) \
  X(document_id, std::int64_t) \
  X(status, DocumentStatus) \
  X(status_message, std::optional<std::string>) \
  X(metadata, ::seaorm_db::pg::Json) \
  X(processed_at, ::seaorm_db::Timestamp) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp)

SEAORM_DB_ENTITY(knowledge_document_history, SEAORM_DB_KNOWLEDGE_DOCUMENT_HISTORY_COLUMNS, "id")

}  // namespace seaorm_db::entities::knowledge_document_history
