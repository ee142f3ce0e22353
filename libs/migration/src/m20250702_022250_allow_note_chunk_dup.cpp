/*
 * Allows chunks to share a chunk_id, replacing the unique constraint with a plain index.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250702_022250_allow_note_chunk_dup() {
  using namespace build;
  // Down must remove duplicates before the constraint can return; of ids 4, 7 and 9 with one
  // chunk_id, only 4 stays.
  return {"m20250702_022250_allow_note_chunk_dup",
          {sql(R"SQL(ALTER TABLE note_chunk DROP CONSTRAINT IF EXISTS uq_note_chunk_id;)SQL"),
           create_index("idx_note_chunk_chunk_id", "note_chunk", {"chunk_id"})},
          {drop_index("idx_note_chunk_chunk_id"),
           sql(R"SQL(DELETE FROM note_chunk a USING note_chunk b WHERE a.chunk_id = b.chunk_id AND a.id > b.id;)SQL"),
           sql(R"SQL(ALTER TABLE note_chunk ADD CONSTRAINT uq_note_chunk_id UNIQUE (chunk_id);)SQL")}};
}

}  // namespace migration
