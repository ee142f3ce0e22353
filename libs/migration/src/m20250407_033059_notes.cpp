/*
 * Defines the notes table, which holds team notes that may point to a document, a chat message,
 * both or neither. It has to be built after the documents and chat messages tables, and undone
 * after the tables that link to notes.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// A note needs a team and a creator, but document_id and message_id are optional. When one of them
// is set, deleting that document or message deletes the note as well, not just the link.
Migration m20250407_033059_notes() {
  using namespace build;
  // The reverse list has no separate steps for the foreign keys, because PostgreSQL drops a
  // table's own constraints along with the table.
  return {
      "m20250407_033059_notes",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "notes" ( "id" bigserial NOT NULL PRIMARY KEY, "team_id" bigint NOT NULL, "title" varchar(255) NOT NULL, "description" varchar(255) NULL, "content" text NOT NULL, "metadata" jsonb NOT NULL DEFAULT '{}', "tags" text[] NULL, "is_active" bool NOT NULL DEFAULT TRUE, "created_by_user_id" bigint NOT NULL, "document_id" bigint NULL, "message_id" bigint NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, CONSTRAINT "fk_notes_team" FOREIGN KEY ("team_id") REFERENCES "teams" ("id") ON DELETE CASCADE, CONSTRAINT "fk_notes_created_by" FOREIGN KEY ("created_by_user_id") REFERENCES "users" ("id") ON DELETE RESTRICT, CONSTRAINT "fk_notes_document" FOREIGN KEY ("document_id") REFERENCES "knowledge_documents" ("id") ON DELETE CASCADE, CONSTRAINT "fk_notes_message" FOREIGN KEY ("message_id") REFERENCES "chat_messages" ("id") ON DELETE CASCADE ))SQL"),
       create_index("idx_notes_team", "notes", {"team_id"}),
       create_index("idx_notes_created_by", "notes", {"created_by_user_id"}),
       create_index("idx_notes_document", "notes", {"document_id"}),
       create_index("idx_notes_message", "notes", {"message_id"}),
       create_index("idx_notes_active", "notes", {"is_active"}),
       create_index("idx_notes_created_at", "notes", {"created_at"})},
      {drop_index("idx_notes_team"), drop_index("idx_notes_created_by"), drop_index("idx_notes_document", true),
       drop_index("idx_notes_message"), drop_index("idx_notes_active", true), drop_index("idx_notes_created_at"),
       drop_primary_key("notes"), drop_table("notes")}};
}

}  // namespace migration
