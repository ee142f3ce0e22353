/*
 * Defines the knowledge_document_history table, which records status entries for documents over
 * time. It reuses the document_status enum and refers to knowledge_documents, so both must exist
 * before it is built.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// There is no unique rule on document_id, so a document can gather many entries, and all of them
// vanish when it is deleted. The status has no default here and every insert must give one, while
// processed_at falls back to the current time.
Migration m20250403_095216_knowledge_document_history() {
  using namespace build;
  return {
      "m20250403_095216_knowledge_document_history",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "knowledge_document_history" ( "id" bigserial NOT NULL PRIMARY KEY, "document_id" bigint NOT NULL, "status" document_status NOT NULL, "status_message" text NULL, "metadata" jsonb DEFAULT '{}'::jsonb NOT NULL, "processed_at" timestamp with time zone DEFAULT CURRENT_TIMESTAMP NOT NULL, "created_at" timestamp with time zone DEFAULT CURRENT_TIMESTAMP NOT NULL, "updated_at" timestamp with time zone DEFAULT CURRENT_TIMESTAMP NOT NULL, CONSTRAINT "fk_document" FOREIGN KEY ("document_id") REFERENCES "knowledge_documents" ("id") ON DELETE CASCADE ))SQL"),
       create_index("idx_knowledge_document_history_doc", "knowledge_document_history", {"document_id"}),
       create_index("idx_knowledge_document_history_processed", "knowledge_document_history", {"processed_at"})},
      {drop_foreign_key("knowledge_document_history", "fk_document"), drop_index("idx_knowledge_document_history_doc"),
       drop_index("idx_knowledge_document_history_processed"), drop_primary_key("knowledge_document_history"),
       drop_table("knowledge_document_history")}};
}

}  // namespace migration
