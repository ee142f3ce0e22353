/*
 * Describes a page row as a column list that SEAORM_DB_ENTITY expands into the entity.
 */
#pragma once
// The text of each page of a document.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::knowledge_document_pages {

// page_number is 32 bits wide, unlike the 64-bit identifiers, so a wider count must be
// range-checked before it is stored here.
#define SEAORM_DB_KNOWLEDGE_DOCUMENT_PAGES_COLUMNS(X) \
  X(id, std::int64_t) \
  X(document_id, std::int64_t) \
  X(page_number, std::int32_t) \
  X(content, std::string) \
  X(metadata, ::seaorm_db::pg::Json) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp)

SEAORM_DB_ENTITY(knowledge_document_pages, SEAORM_DB_KNOWLEDGE_DOCUMENT_PAGES_COLUMNS, "id")

}  // namespace seaorm_db::entities::knowledge_document_pages
