/*
 * Creates the teams table, which needs users to exist, and adds an index and a unique constraint;
 * reverting removes these before the table.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// Deleting a user deletes the teams they created. Names are unique per creator: users 7 and 9 may
// each have a team 'team', but neither can have two. That constraint's index leads with name, so
// lookups by creator have their own index.
Migration m20250402_085735_teams() {
  using namespace build;
  return {
      "m20250402_085735_teams",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "teams" ( "id" bigserial NOT NULL PRIMARY KEY, "name" varchar NOT NULL, "description" text NULL, "created_by_user_id" bigint NOT NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "is_default" bool NOT NULL DEFAULT FALSE, CONSTRAINT "fk_teams_created_by_user" FOREIGN KEY ("created_by_user_id") REFERENCES "users" ("id") ON DELETE CASCADE ))SQL"),
       create_index("idx_teams_created_by", "teams", {"created_by_user_id"}),
       sql(R"SQL(ALTER TABLE teams ADD CONSTRAINT uq_teams_name_creator UNIQUE (name, created_by_user_id);)SQL")},
      {sql(R"SQL(ALTER TABLE teams DROP CONSTRAINT IF EXISTS uq_teams_name_creator;)SQL"),
       drop_foreign_key("teams", "fk_teams_created_by_user"), drop_index("idx_teams_created_by"),
       drop_primary_key("teams"), drop_table("teams")}};
}

}  // namespace migration
