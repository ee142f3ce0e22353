/*
 * Generates the record types and SQL operations for the note_chunk table from a single column
 * list.
 */
#pragma once
// Chunks of a note for search.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::note_chunk {

// Ops::insert_many needs the same slots filled in every record: if one chunk sets `token_count`
// and another leaves it unset, the batch fails; a slot set to nullopt counts as filled.
#define SEAORM_DB_NOTE_CHUNK_COLUMNS(X) \
  X(id, std::int64_t) \
  X(note_id, std::int64_t) \
  X(chunk_id, std::string) \
  X(chunk_index, std::int32_t) \
  X(chunk_text, std::string) \
  X(token_count, std::optional<std::int32_t>) \
  X(metadata, std::optional<::seaorm_db::pg::Json>) \
  X(embedding_model, std::optional<std::string>) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp)

SEAORM_DB_ENTITY(note_chunk, SEAORM_DB_NOTE_CHUNK_COLUMNS, "id")

}  // namespace seaorm_db::entities::note_chunk
