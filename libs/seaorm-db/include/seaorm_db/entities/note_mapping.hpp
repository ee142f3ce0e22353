#pragma once
// A group of notes taken from one source, tied to a knowledge base.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::note_mapping {

#define SEAORM_DB_NOTE_MAPPING_COLUMNS(X) \
  X(id, std::int64_t) \
  X(note_type, NoteType) \
  X(source_id, std::optional<std::int64_t>) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp) \
  X(knowledge_id, std::int64_t) \
  X(team_id, std::int64_t)

SEAORM_DB_ENTITY(note_mapping, SEAORM_DB_NOTE_MAPPING_COLUMNS, "id")

}  // namespace seaorm_db::entities::note_mapping
