/*
 * Defines the vector_info table, which records collection names and the user who created each
 * entry; the users table must exist first.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// The collection_name may be null and isn't unique, so the schema accepts several rows for one
// name. A user can't be deleted while a row still names them as creator.
Migration m20250407_053832_vector_info() {
  using namespace build;
  return {
      "m20250407_053832_vector_info",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "vector_info" ( "id" bigserial NOT NULL PRIMARY KEY, "collection_name" varchar(100), "created_at" timestamp with time zone DEFAULT CURRENT_TIMESTAMP NOT NULL, "updated_at" timestamp with time zone DEFAULT CURRENT_TIMESTAMP NOT NULL, "created_by_user_id" bigint NOT NULL, CONSTRAINT "fk_vector_info_created_by" FOREIGN KEY ("created_by_user_id") REFERENCES "users" ("id") ON DELETE RESTRICT ))SQL"),
       create_index("idx_vector_info_collection_name", "vector_info", {"collection_name"}),
       create_index("idx_vector_info_created_by", "vector_info", {"created_by_user_id"})},
      {drop_foreign_key("vector_info", "fk_vector_info_created_by"), drop_index("idx_vector_info_created_by"),
       drop_index("idx_vector_info_collection_name"), drop_primary_key("vector_info"), drop_table("vector_info")}};
}

}  // namespace migration
