/*
 * Defines the chat_messages table, where messages belong to a session and can form reply trees
 * through links to other messages. The session table, the users table and the two message enums
 * must exist before the build steps run. Notes, completions and tool calls refer to these rows, so
 * their tables have to be undone first.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// Deletes spread from a session to its messages, and from a message to the ones naming it in
// parent_id or root_id. The author is handled differently: created_by_user_id is nullable and
// becomes null when the user is deleted, so the message itself survives.
Migration m20250403_101144_chat_messages() {
  using namespace build;
  // The unique index on context_id still admits many rows with a null value, because PostgreSQL
  // doesn't treat nulls as equal. The index on session_id and is_answer serves queries that pick
  // out the answers of one session. In the reverse list fk_parent and fk_root go before the
  // primary key, as both depend on it.
  return {
      "m20250403_101144_chat_messages",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "chat_messages" ( "id" bigserial NOT NULL PRIMARY KEY, "session_id" bigint NOT NULL, "parent_id" bigint NULL, "root_id" bigint NULL, "sender_type" message_sender_type NOT NULL, "role_name" varchar(100) NULL, "action" text NULL, "content" text NOT NULL, "status" message_status DEFAULT 'started'::message_status NOT NULL, "error_message" text NULL, "metadata" jsonb DEFAULT '{}'::jsonb NOT NULL, "context_id" varchar(50) NULL, "created_by_user_id" bigint NULL, "started_at" timestamp with time zone NULL, "completed_at" timestamp with time zone NULL, "created_at" timestamp with time zone DEFAULT CURRENT_TIMESTAMP NOT NULL, "updated_at" timestamp with time zone DEFAULT CURRENT_TIMESTAMP NOT NULL, "is_answer" bool DEFAULT FALSE NOT NULL, CONSTRAINT "fk_session" FOREIGN KEY ("session_id") REFERENCES "chat_sessions" ("id") ON DELETE CASCADE, CONSTRAINT "fk_parent" FOREIGN KEY ("parent_id") REFERENCES "chat_messages" ("id") ON DELETE CASCADE, CONSTRAINT "fk_root" FOREIGN KEY ("root_id") REFERENCES "chat_messages" ("id") ON DELETE CASCADE, CONSTRAINT "fk_created_by" FOREIGN KEY ("created_by_user_id") REFERENCES "users" ("id") ON DELETE SET NULL ))SQL"),
       create_index("idx_chat_messages_parent", "chat_messages", {"parent_id"}),
       create_index("idx_chat_messages_root", "chat_messages", {"root_id"}),
       create_index("idx_chat_messages_sender", "chat_messages", {"sender_type"}),
       create_index("idx_chat_messages_session", "chat_messages", {"session_id"}),
       create_index("idx_chat_messages_session_answer", "chat_messages", {"session_id", "is_answer"}),
       create_index("idx_chat_messages_status", "chat_messages", {"status"}),
       create_unique_index("uq_chat_messages_context_id", "chat_messages", {"context_id"})},
      {drop_foreign_key("chat_messages", "fk_session"), drop_foreign_key("chat_messages", "fk_parent"),
       drop_foreign_key("chat_messages", "fk_root"), drop_foreign_key("chat_messages", "fk_created_by"),
       drop_index("idx_chat_messages_parent"), drop_index("idx_chat_messages_root"),
       drop_index("idx_chat_messages_sender"), drop_index("idx_chat_messages_session"),
       drop_index("idx_chat_messages_session_answer"), drop_index("idx_chat_messages_status"),
       drop_index("uq_chat_messages_context_id", true), drop_primary_key("chat_messages"),
       drop_table("chat_messages")}};
}

}  // namespace migration
