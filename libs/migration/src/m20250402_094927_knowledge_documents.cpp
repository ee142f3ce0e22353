/*
 * Defines the knowledge_documents table, which holds one row per document in a knowledge base with
 * its processing status, splitter settings and file details. The build list creates the table,
 * then its indexes, then the unique and check constraints; the reverse list removes them and ends
 * with the table. It must run after the knowledge_base table exists, and tables that reference
 * documents have to be gone before it is undone.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// A new row starts as 'pending' with an empty purposes array and a token_count of 0, but
// source_type, doc_type and splitter_name have no default and must be supplied. Deleting the
// knowledge base deletes its documents, whereas deleting the creating user is refused while
// documents remain.
Migration m20250402_094927_knowledge_documents() {
  using namespace build;
  // The pair hash_md5 and knowledge_base_id is unique, so the same hash may appear in two
  // knowledge bases but not twice in one, and null hashes never collide. A chunk_overlap of 200
  // with a chunk_size of 1000 passes, while 1000 with 1000 fails because the overlap must be
  // strictly smaller. A chunk_size of 0 therefore leaves only a null overlap. Checks pass when
  // they evaluate to null, so leaving both columns null is accepted. For total_pages, null means
  // no count and 0 is rejected.
  return {
      "m20250402_094927_knowledge_documents",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "knowledge_documents" ( "id" bigserial NOT NULL PRIMARY KEY, "knowledge_base_id" bigint NOT NULL, "title" varchar(255) NOT NULL, "content" text NULL DEFAULT '', "source_path" text NULL DEFAULT '', "source_type" document_source NOT NULL, "doc_type" document_type NOT NULL, "purposes" document_purpose[] NOT NULL DEFAULT '{}', "status" document_status NOT NULL DEFAULT 'pending', "status_message" text NULL, "metadata" jsonb NOT NULL DEFAULT '{}', "splitter_name" varchar(100) NOT NULL, "chunk_size" integer NULL, "token_count" integer NOT NULL DEFAULT 0, "chunk_overlap" integer NULL, "file_size" bigint NULL, "hash_md5" varchar(128) NULL, "tags" text[] NULL, "total_pages" integer NULL, "processed_at" timestamp with time zone NULL, "is_active" bool NOT NULL DEFAULT TRUE, "created_by_user_id" bigint NOT NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "tmp_path" text NULL, CONSTRAINT "fk_knowledge_documents_kb" FOREIGN KEY ("knowledge_base_id") REFERENCES "knowledge_base" ("id") ON DELETE CASCADE, CONSTRAINT "fk_knowledge_documents_created_by" FOREIGN KEY ("created_by_user_id") REFERENCES "users" ("id") ON DELETE RESTRICT ))SQL"),
       create_index("idx_knowledge_documents_kb", "knowledge_documents", {"knowledge_base_id"}),
       create_index("idx_knowledge_documents_active", "knowledge_documents", {"is_active"}),
       create_index("idx_knowledge_documents_source", "knowledge_documents", {"source_type"}),
       create_index("idx_knowledge_documents_status", "knowledge_documents", {"status"}),
       create_index("idx_knowledge_documents_type", "knowledge_documents", {"doc_type"}),
       create_index("idx_knowledge_documents_created_at", "knowledge_documents", {"created_at"}),
       create_index("idx_knowledge_documents_hash", "knowledge_documents", {"hash_md5"}),
       sql(R"SQL(ALTER TABLE knowledge_documents ADD CONSTRAINT uq_hash_md5_kb_id UNIQUE (hash_md5, knowledge_base_id);)SQL"),
       sql(R"SQL(ALTER TABLE knowledge_documents ADD CONSTRAINT check_chunk_overlap CHECK (chunk_overlap >= 0 AND chunk_overlap < chunk_size);)SQL"),
       sql(R"SQL(ALTER TABLE knowledge_documents ADD CONSTRAINT check_chunk_size CHECK (chunk_size >= 0);)SQL"),
       sql(R"SQL(ALTER TABLE knowledge_documents ADD CONSTRAINT check_total_pages CHECK (total_pages is NULL OR total_pages > 0);)SQL")},
      {sql(R"SQL(ALTER TABLE knowledge_documents DROP CONSTRAINT IF EXISTS uq_hash_md5_kb_id;)SQL"),
       sql(R"SQL(ALTER TABLE knowledge_documents DROP CONSTRAINT IF EXISTS check_chunk_overlap;)SQL"),
       sql(R"SQL(ALTER TABLE knowledge_documents DROP CONSTRAINT IF EXISTS check_chunk_size;)SQL"),
       sql(R"SQL(ALTER TABLE knowledge_documents DROP CONSTRAINT IF EXISTS check_total_pages;)SQL"),
       drop_foreign_key("knowledge_documents", "fk_knowledge_documents_kb"),
       drop_foreign_key("knowledge_documents", "fk_knowledge_documents_created_by"),
       drop_index("idx_knowledge_documents_kb"), drop_index("idx_knowledge_documents_active"),
       drop_index("idx_knowledge_documents_source"), drop_index("idx_knowledge_documents_status"),
       drop_index("idx_knowledge_documents_type"), drop_index("idx_knowledge_documents_created_at"),
       drop_index("idx_knowledge_documents_hash"), drop_primary_key("knowledge_documents"),
       drop_table("knowledge_documents")}};
}

}  // namespace migration
