/*
 * Lets a chat session point at one knowledge document, with an index to find sessions by document.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250527_055227_chat_seesion_add_doc_id() {
  using namespace build;
  // Existing sessions get a null doc_id. ON DELETE SET NULL keeps a session when its document is
  // deleted and only clears the link.
  return {
      "m20250527_055227_chat_seesion_add_doc_id",
      {sql(R"SQL(ALTER TABLE "chat_sessions" ADD COLUMN "doc_id" bigint NULL, ADD CONSTRAINT "fk_chat_sessions_document" FOREIGN KEY ("doc_id") REFERENCES "knowledge_documents" ("id") ON DELETE SET NULL)SQL"),
       create_index("idx_chat_sessions_docid_session_id", "chat_sessions", {"doc_id", "team_id", "id"})},
      {drop_index("idx_chat_sessions_docid_session_id"),
       sql(R"SQL(ALTER TABLE "chat_sessions" DROP CONSTRAINT "fk_chat_sessions_document", DROP COLUMN "doc_id")SQL")}};
}

}  // namespace migration
