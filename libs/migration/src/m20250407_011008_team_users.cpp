/*
 * Defines the team_users table, which joins users to teams and keeps the roles of each membership.
 * The users and teams tables and the role enum must exist before it is built.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// The primary key on user_id and team_id allows one row per user and team, so several roles go
// into the roles array instead of into extra rows. Deleting either the user or the team removes
// the membership.
Migration m20250407_011008_team_users() {
  using namespace build;
  // The result of enum_array_default_value is spliced in right after DEFAULT, so it has to be a
  // complete SQL expression, and the text that follows must start with a comma.
  return {
      "m20250407_011008_team_users",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "team_users" ( "user_id" bigint NOT NULL, "team_id" bigint NOT NULL, "roles" role[] NOT NULL DEFAULT )SQL" +
           enum_array_default_value("Collaborator", "role") +
           R"SQL(, "is_active" bool NOT NULL DEFAULT TRUE, "joined_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY ("user_id", "team_id"), CONSTRAINT "fk_team_users_user_id" FOREIGN KEY ("user_id") REFERENCES "users" ("id") ON DELETE CASCADE, CONSTRAINT "fk_team_users_team_id" FOREIGN KEY ("team_id") REFERENCES "teams" ("id") ON DELETE CASCADE ))SQL"),
       create_index("idx_team_users_active", "team_users", {"is_active"}),
       create_index("idx_team_users_team", "team_users", {"team_id"}),
       create_index("idx_team_users_user", "team_users", {"user_id"})},
      {drop_foreign_key("team_users", "fk_team_users_user_id"), drop_foreign_key("team_users", "fk_team_users_team_id"),
       drop_index("idx_team_users_active"), drop_index("idx_team_users_team"), drop_index("idx_team_users_user"),
       drop_primary_key("team_users"), drop_table("team_users")}};
}

}  // namespace migration
