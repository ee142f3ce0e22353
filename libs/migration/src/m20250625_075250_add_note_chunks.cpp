/*
 * Creates note_chunk, which stores the text of a note in indexed pieces.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250625_075250_add_note_chunks() {
  using namespace build;
  // A chunk must belong to an existing note and is deleted with it. chunk_id is unique across the
  // whole table at this point, not just within one note; a later migration lifts that. token_count
  // and embedding_model may stay null, while metadata defaults to an empty JSON object.
  return {
      "m20250625_075250_add_note_chunks",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "note_chunk" ( "id" bigserial NOT NULL PRIMARY KEY, "note_id" bigint NOT NULL, "chunk_id" varchar(100) NOT NULL, "chunk_index" integer NOT NULL, "chunk_text" text NOT NULL, "token_count" integer NULL, "metadata" jsonb NULL DEFAULT '{}'::jsonb, "embedding_model" varchar(100) NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, CONSTRAINT "fk_note_chunk_note" FOREIGN KEY ("note_id") REFERENCES "notes" ("id") ON DELETE CASCADE ))SQL"),
       create_index("idx_note_chunk_created", "note_chunk", {"created_at"}),
       create_index("idx_note_chunk_note", "note_chunk", {"note_id"}),
       sql(R"SQL(ALTER TABLE note_chunk ADD CONSTRAINT uq_note_chunk_id UNIQUE (chunk_id);)SQL")},
      {sql(R"SQL(ALTER TABLE note_chunk DROP CONSTRAINT IF EXISTS uq_note_chunk_id;)SQL"),
       drop_foreign_key("note_chunk", "fk_note_chunk_note"), drop_index("idx_note_chunk_created"),
       drop_index("idx_note_chunk_note"), drop_table("note_chunk")}};
}

}  // namespace migration
