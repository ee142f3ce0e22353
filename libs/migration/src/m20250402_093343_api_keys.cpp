/*
 * Creates the api_keys table on top of users and teams, with three lookup indexes and two unique
 * constraints; reverting drops constraints and indexes by name, then the table.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// A key's value is unique across the whole table, its name only within a team: 'ci' may exist in
// teams 8 and 9, but not twice in team 8, even for different users. Keys go with their user or
// their team, and the cascades chain: deleting user 7, who created team 8, also deletes user 9's
// keys in team 8.
Migration m20250402_093343_api_keys() {
  using namespace build;
  return {
      "m20250402_093343_api_keys",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "api_keys" ( "id" bigserial NOT NULL PRIMARY KEY, "user_id" bigint NOT NULL, "team_id" bigint NOT NULL, "name" varchar NOT NULL, "api_key" varchar NOT NULL, "is_active" bool NOT NULL DEFAULT TRUE, "last_used_at" timestamp with time zone NULL, "expires_at" timestamp with time zone NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, CONSTRAINT "fk_user" FOREIGN KEY ("user_id") REFERENCES "users" ("id") ON DELETE CASCADE, CONSTRAINT "fk_team" FOREIGN KEY ("team_id") REFERENCES "teams" ("id") ON DELETE CASCADE ))SQL"),
       create_index("idx_api_keys_active", "api_keys", {"is_active"}),
       create_index("idx_api_keys_team", "api_keys", {"team_id"}),
       create_index("idx_api_keys_user", "api_keys", {"user_id"}),
       sql(R"SQL(ALTER TABLE api_keys ADD CONSTRAINT uq_api_key UNIQUE (api_key);)SQL"),
       sql(R"SQL(ALTER TABLE api_keys ADD CONSTRAINT uq_team_key_name UNIQUE (team_id, name);)SQL")},
      {sql(R"SQL(ALTER TABLE api_keys DROP CONSTRAINT IF EXISTS uq_api_key;)SQL"),
       sql(R"SQL(ALTER TABLE api_keys DROP CONSTRAINT IF EXISTS uq_team_key_name;)SQL"),
       drop_foreign_key("api_keys", "fk_user"), drop_foreign_key("api_keys", "fk_team"),
       drop_index("idx_api_keys_active"), drop_index("idx_api_keys_team"), drop_index("idx_api_keys_user"),
       drop_primary_key("api_keys"), drop_table("api_keys")}};
}

}  // namespace migration
