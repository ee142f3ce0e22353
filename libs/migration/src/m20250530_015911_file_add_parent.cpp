/*
 * Adds an indexed parent and extension to files, both nullable so that existing rows stay valid.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250530_015911_file_add_parent() {
  using namespace build;
  // Down drops each index before its column, because PostgreSQL removes an index together with its
  // column and a later drop would find nothing.
  return {"m20250530_015911_file_add_parent",
          {sql(R"SQL(ALTER TABLE "files" ADD COLUMN "parent" varchar NULL)SQL"),
           sql(R"SQL(ALTER TABLE "files" ADD COLUMN "extension" varchar NULL)SQL"),
           create_index("idx_files_parent", "files", {"parent"}),
           create_index("idx_files_extension", "files", {"extension"})},
          {drop_index("idx_files_parent"), sql(R"SQL(ALTER TABLE "files" DROP COLUMN "parent")SQL"),
           drop_index("idx_files_extension"), sql(R"SQL(ALTER TABLE "files" DROP COLUMN "extension")SQL")}};
}

}  // namespace migration
