/*
 * Makes the parent and knowledge base of a note mandatory and copies the team onto each mapping.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250625_062637_add_team_id_to_notemapping() {
  using namespace build;
  // Rows that would break NOT NULL are deleted before each constraint is set, and down does not
  // bring them back. team_id is added nullable, filled from the knowledge base and only then made
  // mandatory.
  return {
      "m20250625_062637_add_team_id_to_notemapping",
      {sql(R"SQL(DELETE FROM notes WHERE parent_id IS NULL;)SQL"),
       sql(R"SQL(ALTER TABLE "notes" ALTER COLUMN "parent_id" SET NOT NULL)SQL"),
       sql(R"SQL(DELETE FROM note_mapping WHERE knowledge_id IS NULL;)SQL"),
       sql(R"SQL(ALTER TABLE "note_mapping" ALTER COLUMN "knowledge_id" SET NOT NULL)SQL"),
       sql(R"SQL(ALTER TABLE "note_mapping" ADD COLUMN "team_id" bigint NULL)SQL"),
       sql(R"SQL(UPDATE note_mapping SET team_id = kb.team_id FROM knowledge_base kb WHERE kb.id = note_mapping.knowledge_id;)SQL"),
       sql(R"SQL(ALTER TABLE "note_mapping" ALTER COLUMN "team_id" SET NOT NULL)SQL"),
       create_index("idx_note_mapping_team_id", "note_mapping", {"team_id"})},
      {drop_index("idx_note_mapping_team_id"), sql(R"SQL(ALTER TABLE "note_mapping" DROP COLUMN "team_id")SQL")}};
}

}  // namespace migration
