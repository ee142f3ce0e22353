/*
 * Creates the files table with a trigram index on the name and a plain one on the type.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250529_054509_files() {
  using namespace build;
  // pg_trgm must come first, since gin_trgm_ops belongs to it; the index lets patterns such as
  // '%report%' avoid a full scan. Down leaves the extension in place.
  return {
      "m20250529_054509_files",
      {sql(R"SQL(CREATE EXTENSION IF NOT EXISTS pg_trgm)SQL"),
       sql(R"SQL(CREATE TABLE IF NOT EXISTS "files" ( "id" bigserial NOT NULL PRIMARY KEY, "file_name" varchar NOT NULL, "file_path" varchar NOT NULL, "file_type" varchar NOT NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP ))SQL"),
       sql(R"SQL(CREATE INDEX idx_file_name_trgm ON files USING GIN (file_name gin_trgm_ops);)SQL"),
       create_index("idx_file_type", "files", {"file_type"})},
      {drop_index("idx_file_name_trgm"), drop_index("idx_file_type"), drop_table("files")}};
}

}  // namespace migration
