/*
 * Ties each note mapping to a knowledge base, drops chat_message_notes and renames message_id of
 * notes to source_id.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250625_014507_add_kb_id_to_note_mapping() {
  using namespace build;
  // knowledge_id starts out null for existing mappings. Deleting a knowledge base deletes its
  // mappings, and through parent_id the notes under them.
  return {
      "m20250625_014507_add_kb_id_to_note_mapping",
      {drop_table("chat_message_notes"), sql(R"SQL(ALTER TABLE "notes" RENAME COLUMN "message_id" TO "source_id")SQL"),
       sql(R"SQL(ALTER TABLE "note_mapping" ADD COLUMN "knowledge_id" bigint)SQL"),
       sql(R"SQL(ALTER TABLE "note_mapping" ADD CONSTRAINT "fk_note_mapping_knowledge_base" FOREIGN KEY ("knowledge_id") REFERENCES "knowledge_base" ("id") ON DELETE CASCADE)SQL")},
      {sql(R"SQL(ALTER TABLE "note_mapping" DROP CONSTRAINT "fk_note_mapping_knowledge_base")SQL"),
       sql(R"SQL(ALTER TABLE "notes" RENAME COLUMN "source_id" TO "message_id")SQL"),
       sql(R"SQL(ALTER TABLE "note_mapping" DROP COLUMN "knowledge_id")SQL")}};
}

}  // namespace migration
