/*
 * Defines the chat_sessions table, which ties a conversation to a team and to the user who opened
 * it. Chat messages refer to its id, so it has to be built before them and undone after them.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// Deleting a team deletes its sessions, but a user with sessions can't be deleted until those rows
// are gone. The title may be null, so a session can be stored before it has one.
Migration m20250403_100502_chat_sessions() {
  using namespace build;
  // Foreign key names are scoped to their table in PostgreSQL, which lets short names such as
  // fk_team be used here without clashing with other tables.
  return {
      "m20250403_100502_chat_sessions",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "chat_sessions" ( "id" bigserial NOT NULL PRIMARY KEY, "team_id" bigint NOT NULL, "title" varchar(255) NULL, "metadata" jsonb DEFAULT '{}'::jsonb NOT NULL, "is_active" bool DEFAULT TRUE NOT NULL, "created_by_user_id" bigint NOT NULL, "created_at" timestamp with time zone DEFAULT CURRENT_TIMESTAMP NOT NULL, "updated_at" timestamp with time zone DEFAULT CURRENT_TIMESTAMP NOT NULL, CONSTRAINT "fk_team" FOREIGN KEY ("team_id") REFERENCES "teams" ("id") ON DELETE CASCADE, CONSTRAINT "fk_created_by" FOREIGN KEY ("created_by_user_id") REFERENCES "users" ("id") ON DELETE RESTRICT ))SQL"),
       create_index("idx_chat_sessions_active", "chat_sessions", {"is_active"}),
       create_index("idx_chat_sessions_created_by", "chat_sessions", {"created_by_user_id"}),
       create_index("idx_chat_sessions_team", "chat_sessions", {"team_id"})},
      {drop_foreign_key("chat_sessions", "fk_team"), drop_foreign_key("chat_sessions", "fk_created_by"),
       drop_index("idx_chat_sessions_active"), drop_index("idx_chat_sessions_created_by"),
       drop_index("idx_chat_sessions_team"), drop_primary_key("chat_sessions"), drop_table("chat_sessions")}};
}

}  // namespace migration
