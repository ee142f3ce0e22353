/*
 * Defines the knowledge_document_pages table, which stores the content of a document page by page.
 * It needs knowledge_documents to exist first, and its rows are deleted together with their
 * document.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// Both page_number and content are required, so a page without text has to be stored as an empty
// string and not as null.
Migration m20250407_032251_knowledge_document_pages() {
  using namespace build;
  // Page numbers start at 1, since the check rejects 0. A document can hold each number once, so
  // storing page 3 again for the same document fails, while page 3 of another document is fine. In
  // this table fk_document is a plain index on page_number.
  return {
      "m20250407_032251_knowledge_document_pages",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "knowledge_document_pages" ( "id" bigserial NOT NULL PRIMARY KEY, "document_id" bigint NOT NULL, "page_number" integer NOT NULL, "content" text NOT NULL, "metadata" jsonb NOT NULL DEFAULT '{}', "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, CONSTRAINT "fk_knowledge_document_pages_document" FOREIGN KEY ("document_id") REFERENCES "knowledge_documents" ("id") ON DELETE CASCADE ))SQL"),
       sql(R"SQL(ALTER TABLE knowledge_document_pages ADD CONSTRAINT check_page_number CHECK (page_number > 0);)SQL"),
       create_index("idx_knowledge_document_pages_document", "knowledge_document_pages", {"document_id"}),
       create_index("fk_document", "knowledge_document_pages", {"page_number"}),
       sql(R"SQL(ALTER TABLE knowledge_document_pages ADD CONSTRAINT uq_document_page UNIQUE (document_id, page_number);)SQL")},
      {sql(R"SQL(ALTER TABLE knowledge_document_pages DROP CONSTRAINT IF EXISTS check_page_number;)SQL"),
       sql(R"SQL(ALTER TABLE knowledge_document_pages DROP CONSTRAINT IF EXISTS uq_document_page;)SQL"),
       drop_foreign_key("knowledge_document_pages", "fk_knowledge_document_pages_document"),
       drop_index("idx_knowledge_document_pages_document"), drop_index("fk_document"),
       drop_primary_key("knowledge_document_pages"), drop_table("knowledge_document_pages")}};
}

}  // namespace migration
