/*
 * Defines the knowledge_base table, a tree of folders and entries owned by a team, together with
 * its indexes and unique constraints. The function returns a migration name, a list of steps that
 * build the schema and a second list that takes it apart. The build needs the teams and users
 * tables and the document_purpose enum to exist, since the CREATE TABLE text refers to them.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// Rows link to their own table through parent_id and root_id, both with ON DELETE CASCADE, so
// deleting a folder also deletes everything below it. Deleting a team removes its rows too, while
// a user who created a row can't be deleted as long as that row exists.
Migration m20250402_094644_knowledge_base() {
  using namespace build;
  // The table comes first because the indexes and constraints need it. Here hash must be unique
  // over the whole table, and team_id, parent_id and name must be unique together. PostgreSQL
  // treats nulls as distinct, so rows with a null parent_id don't collide on that second rule. On
  // the way down the self-referencing foreign keys go before the primary key they depend on.
  return {
      "m20250402_094644_knowledge_base",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "knowledge_base" ( "id" bigserial NOT NULL PRIMARY KEY, "team_id" bigint NOT NULL, "parent_id" bigint NULL, "name" varchar(255) NOT NULL, "description" text NULL, "is_active" bool NOT NULL DEFAULT TRUE, "created_by_user_id" bigint NOT NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "purpose" document_purpose NOT NULL DEFAULT 'knowledge_qa'::document_purpose, "root_id" bigint NULL, "hash" varchar(64) NOT NULL, "is_folder" bool NOT NULL DEFAULT FALSE, "source_path" text NULL, CONSTRAINT "fk_knowledge_base_team" FOREIGN KEY ("team_id") REFERENCES "teams" ("id") ON DELETE CASCADE, CONSTRAINT "fk_knowledge_base_parent" FOREIGN KEY ("parent_id") REFERENCES "knowledge_base" ("id") ON DELETE CASCADE, CONSTRAINT "fk_knowledge_base_root" FOREIGN KEY ("root_id") REFERENCES "knowledge_base" ("id") ON DELETE CASCADE, CONSTRAINT "fk_knowledge_base_created_by" FOREIGN KEY ("created_by_user_id") REFERENCES "users" ("id") ON DELETE RESTRICT ))SQL"),
       create_index("idx_knowledge_base_team", "knowledge_base", {"team_id"}),
       create_index("idx_knowledge_base_created_by", "knowledge_base", {"created_by_user_id"}),
       create_index("idx_knowledge_base_parent", "knowledge_base", {"parent_id"}),
       create_index("idx_knowledge_base_active", "knowledge_base", {"is_active"}),
       sql(R"SQL(ALTER TABLE knowledge_base ADD CONSTRAINT uq_team_parent_kb_name UNIQUE (hash);)SQL"),
       sql(R"SQL(ALTER TABLE knowledge_base ADD CONSTRAINT uq_knowledge_base_hash UNIQUE (team_id, parent_id, name);)SQL")},
      {sql(R"SQL(ALTER TABLE knowledge_base DROP CONSTRAINT IF EXISTS uq_team_parent_kb_name;)SQL"),
       sql(R"SQL(ALTER TABLE knowledge_base DROP CONSTRAINT IF EXISTS uq_knowledge_base_hash;)SQL"),
       drop_foreign_key("knowledge_base", "fk_knowledge_base_team"),
       drop_foreign_key("knowledge_base", "fk_knowledge_base_parent"),
       drop_foreign_key("knowledge_base", "fk_knowledge_base_root"),
       drop_foreign_key("knowledge_base", "fk_knowledge_base_created_by"), drop_index("idx_knowledge_base_team"),
       drop_index("idx_knowledge_base_created_by"), drop_index("idx_knowledge_base_parent"),
       drop_index("idx_knowledge_base_active"), drop_primary_key("knowledge_base"), drop_table("knowledge_base")}};
}

}  // namespace migration
