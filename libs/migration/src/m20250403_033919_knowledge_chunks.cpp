/*
 * Defines the knowledge_chunks table, which stores the text pieces of a document along with their
 * position, pages and token count. Its rows depend on knowledge_documents, so that table has to be
 * created earlier and removed later.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// Chunks are deleted with their document through ON DELETE CASCADE. The page_no column is an
// array, so one chunk can span several pages, and it defaults to an empty array.
Migration m20250403_033919_knowledge_chunks() {
  using namespace build;
  // The chunk_id must be unique across all documents, not just within one. Nothing in the schema
  // stops two chunks of a document from sharing a chunk_index, so the writer has to keep the
  // numbering distinct.
  return {
      "m20250403_033919_knowledge_chunks",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "knowledge_chunks" ( "id" bigserial NOT NULL PRIMARY KEY, "document_id" bigint NOT NULL, "page_no" bigint[] NULL DEFAULT ARRAY[]::bigint[], "chunk_id" varchar(100) NOT NULL, "chunk_index" integer NOT NULL, "chunk_text" text NOT NULL, "token_count" integer NULL, "metadata" jsonb NULL DEFAULT '{}'::jsonb, "embedding_model" varchar(100) NULL, "created_at" timestamp with time zone DEFAULT CURRENT_TIMESTAMP NOT NULL, "updated_at" timestamp with time zone DEFAULT CURRENT_TIMESTAMP NOT NULL, CONSTRAINT "fk_document" FOREIGN KEY ("document_id") REFERENCES "knowledge_documents" ("id") ON DELETE CASCADE ))SQL"),
       create_index("idx_knowledge_chunks_created", "knowledge_chunks", {"created_at"}),
       create_index("idx_knowledge_chunks_document", "knowledge_chunks", {"document_id"}),
       sql(R"SQL(ALTER TABLE knowledge_chunks ADD CONSTRAINT uq_chunk_id UNIQUE (chunk_id);)SQL")},
      {sql(R"SQL(ALTER TABLE knowledge_chunks DROP CONSTRAINT IF EXISTS uq_chunk_id;)SQL"),
       drop_foreign_key("knowledge_chunks", "fk_document"), drop_index("idx_knowledge_chunks_created"),
       drop_index("idx_knowledge_chunks_document"), drop_primary_key("knowledge_chunks"),
       drop_table("knowledge_chunks")}};
}

}  // namespace migration
