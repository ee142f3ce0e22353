#pragma once
// Links between documents and notes (declared; no code uses its rows).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::knowledge_document_notes {

#define SEAORM_DB_KNOWLEDGE_DOCUMENT_NOTES_COLUMNS(X) \
  X(document_id, std::int64_t) \
  X(note_id, std::int64_t) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp)

SEAORM_DB_ENTITY(knowledge_document_notes, SEAORM_DB_KNOWLEDGE_DOCUMENT_NOTES_COLUMNS, "document_id", "note_id")

}  // namespace seaorm_db::entities::knowledge_document_notes
