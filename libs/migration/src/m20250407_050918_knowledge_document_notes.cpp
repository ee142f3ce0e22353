/*
 * Defines the knowledge_document_notes table, a many-to-many link between documents and notes.
 * Both of those tables must be built before it and undone after it.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// The primary key on document_id and note_id rejects a repeated link, and deleting the document or
// the note removes the link row.
Migration m20250407_050918_knowledge_document_notes() {
  using namespace build;
  // Since document_id leads the primary key, a search by note alone can't use that key well, which
  // is what the index on note_id is for.
  return {
      "m20250407_050918_knowledge_document_notes",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "knowledge_document_notes" ( "document_id" bigint NOT NULL, "note_id" bigint NOT NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY ("document_id", "note_id"), CONSTRAINT "fk_knowledge_document_notes_document" FOREIGN KEY ("document_id") REFERENCES "knowledge_documents" ("id") ON DELETE CASCADE, CONSTRAINT "fk_knowledge_document_notes_note" FOREIGN KEY ("note_id") REFERENCES "notes" ("id") ON DELETE CASCADE ))SQL"),
       create_index("idx_knowledge_document_notes_doc", "knowledge_document_notes", {"document_id"}),
       create_index("idx_knowledge_document_notes_note", "knowledge_document_notes", {"note_id"})},
      {drop_foreign_key("knowledge_document_notes", "fk_knowledge_document_notes_document"),
       drop_foreign_key("knowledge_document_notes", "fk_knowledge_document_notes_note"),
       drop_index("idx_knowledge_document_notes_doc"), drop_index("idx_knowledge_document_notes_note"),
       drop_primary_key("knowledge_document_notes"), drop_table("knowledge_document_notes")}};
}

}  // namespace migration
