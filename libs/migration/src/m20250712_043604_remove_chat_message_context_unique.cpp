/*
 * Lets several chat messages share a context_id while keeping that column indexed; down removes
 * only the plain index.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250712_043604_remove_chat_message_context_unique() {
  using namespace build;
  return {
      "m20250712_043604_remove_chat_message_context_unique",
      {drop_index("uq_chat_messages_context_id", true),
       sql(R"SQL(CREATE INDEX IF NOT EXISTS "not_uq_chat_messages_context_id" ON "chat_messages" ("context_id"))SQL")},
      {drop_index("not_uq_chat_messages_context_id", true)}};
}

}  // namespace migration
