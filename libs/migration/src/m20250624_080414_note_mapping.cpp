/*
 * Moves the link between a note and its source out of notes into a note_mapping row that the note
 * names as its parent.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// Existing notes start with a null parent_id, and the values of document_id and page_no are not
// carried over; down adds both columns back empty.
Migration m20250624_080414_note_mapping() {
  using namespace build;
  // The enum comes before the table that uses it. Deleting a mapping deletes its notes through the
  // cascade. Down drops parent_id first, as its foreign key would block dropping note_mapping.
  return {
      "m20250624_080414_note_mapping",
      {create_enum("note_type", {"document", "chat", "search", "general"}),
       sql(R"SQL(CREATE TABLE IF NOT EXISTS "note_mapping" ( "id" bigserial NOT NULL PRIMARY KEY, "note_type" note_type NOT NULL, "source_id" bigint NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP ))SQL"),
       sql(R"SQL(ALTER TABLE "notes" ADD COLUMN "parent_id" bigint NULL)SQL"),
       sql(R"SQL(ALTER TABLE "notes" RENAME COLUMN "doc_content" TO "source_content")SQL"),
       sql(R"SQL(ALTER TABLE "notes" DROP COLUMN "document_id")SQL"),
       sql(R"SQL(ALTER TABLE "notes" DROP COLUMN "page_no")SQL"),
       sql(R"SQL(ALTER TABLE "notes" ADD CONSTRAINT "fk_notes_parent" FOREIGN KEY ("parent_id") REFERENCES "note_mapping" ("id") ON DELETE CASCADE)SQL")},
      {sql(R"SQL(ALTER TABLE "notes" DROP COLUMN "parent_id")SQL"),
       sql(R"SQL(ALTER TABLE "notes" RENAME COLUMN "source_content" TO "doc_content")SQL"),
       sql(R"SQL(ALTER TABLE "notes" ADD COLUMN "document_id" bigint NULL)SQL"),
       sql(R"SQL(ALTER TABLE "notes" ADD COLUMN "page_no" integer NULL)SQL"), drop_table("note_mapping"),
       drop_type("note_type")}};
}

}  // namespace migration
