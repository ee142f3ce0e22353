/*
 * Defines the chat_message_notes table, a many-to-many link between chat messages and notes, both
 * of which must exist first.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// The composite primary key stops the same note from being linked to a message twice, and deleting
// either side deletes the link but not the other side.
Migration m20250407_033510_chat_message_notes() {
  using namespace build;
  // The primary key and foreign keys have no reverse steps of their own and go away with the
  // table.
  return {
      "m20250407_033510_chat_message_notes",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "chat_message_notes" ( "message_id" bigint NOT NULL, "note_id" bigint NOT NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, CONSTRAINT "pk_chat_message_notes" PRIMARY KEY ("message_id", "note_id"), CONSTRAINT "fk_chat_message_notes_message" FOREIGN KEY ("message_id") REFERENCES "chat_messages" ("id") ON DELETE CASCADE, CONSTRAINT "fk_chat_message_notes_note" FOREIGN KEY ("note_id") REFERENCES "notes" ("id") ON DELETE CASCADE ))SQL"),
       create_index("idx_chat_message_notes_message", "chat_message_notes", {"message_id"}),
       create_index("idx_chat_message_notes_note", "chat_message_notes", {"note_id"})},
      {drop_index("idx_chat_message_notes_message", true), drop_index("idx_chat_message_notes_note", true),
       drop_table("chat_message_notes", true)}};
}

}  // namespace migration
