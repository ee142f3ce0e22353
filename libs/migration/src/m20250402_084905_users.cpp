/*
 * Creates the users table and then makes name unique; reverting drops both constraints before the
 * table.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// The name may be null, and PostgreSQL's UNIQUE treats nulls as distinct, so many unnamed users
// can coexist while 'owner' can exist once.
Migration m20250402_084905_users() {
  using namespace build;
  return {
      "m20250402_084905_users",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "users" ( "id" bigserial NOT NULL PRIMARY KEY, "name" varchar NULL, "system_admin" bool NOT NULL DEFAULT FALSE, "password" varchar NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP ))SQL"),
       sql(R"SQL(ALTER TABLE users ADD CONSTRAINT users_name_unique UNIQUE (name);)SQL")},
      {sql(R"SQL(ALTER TABLE users DROP CONSTRAINT IF EXISTS users_name_unique;)SQL"), drop_primary_key("users"),
       drop_table("users")}};
}

}  // namespace migration
