#pragma once
#include <optional>
#include <string>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/query/common.hpp"
#include "seaorm_db/time.hpp"

namespace seaorm_db::query::note::detail {

// A note chunk with its note and the note's mapping (absent parts when a join finds nothing).
struct NoteChunkDetail {
  std::string chunk_id;
  std::int32_t chunk_index = 0;
  std::string chunk_text;
  std::optional<std::int32_t> token_count;
  pg::Json metadata;  // {"note": <note metadata or null>, "note_chunk": <chunk metadata or null>}
  std::optional<std::string> embedding_model;
  Timestamp created_at;
  Timestamp updated_at;
  std::int64_t note_id = 0;
  std::optional<std::string> note_title;
  std::optional<std::string> note_color;
  std::optional<std::string> note_source_content;
  std::optional<std::int64_t> mapping_id;
  std::optional<entities::NoteType> mapping_note_type;
  std::optional<std::int64_t> mapping_source_id;

  nlohmann::ordered_json to_json() const;
};

struct NoteQuery {
  // Errors come back without being logged.
  static Result<std::optional<NoteChunkDetail>> note_chunk_detail(const DatabaseConnection& db, std::int64_t id);
};

}  // namespace seaorm_db::query::note::detail
