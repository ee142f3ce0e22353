/*
 * Reshapes notes: color, page number and document content come in, is_active and description go
 * out, and the title becomes optional.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250624_013005_refactor_notes() {
  using namespace build;
  // Dropping is_active already removes its index, so the drop of idx_notes_active passes true.
  // Down does the same for idx_notes_page_no, which disappears when the note mapping migration
  // drops page_no.
  return {
      "m20250624_013005_refactor_notes",
      {sql(R"SQL(ALTER TABLE "notes" ADD COLUMN IF NOT EXISTS "color" varchar(50) NOT NULL DEFAULT 'white', ADD COLUMN IF NOT EXISTS "page_no" integer NULL, ADD COLUMN IF NOT EXISTS "doc_content" varchar NULL, ALTER COLUMN "title" DROP NOT NULL)SQL"),
       sql(R"SQL(ALTER TABLE "notes" DROP COLUMN "is_active", DROP COLUMN "description")SQL"),
       drop_index("idx_notes_active", true), create_index("idx_notes_color", "notes", {"color"}),
       create_index("idx_notes_page_no", "notes", {"page_no"})},
      {drop_index("idx_notes_color"), drop_index("idx_notes_page_no", true),
       sql(R"SQL(ALTER TABLE "notes" ADD COLUMN "description" varchar(255), ADD COLUMN "is_active" bool NOT NULL DEFAULT TRUE)SQL"),
       create_index("idx_notes_active", "notes", {"is_active"}),
       sql(R"SQL(ALTER TABLE "notes" DROP COLUMN "color", DROP COLUMN "page_no")SQL")}};
}

}  // namespace migration
