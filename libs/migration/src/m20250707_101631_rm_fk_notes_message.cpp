/*
 * Drops fk_notes_message from notes; the down list is empty, so undoing restores nothing.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250707_101631_rm_fk_notes_message() {
  using namespace build;
  return {"m20250707_101631_rm_fk_notes_message",
          {sql(R"SQL(ALTER TABLE "notes" DROP CONSTRAINT "fk_notes_message")SQL")},
          {

          }};
}

}  // namespace migration
