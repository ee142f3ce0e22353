/*
 * Adds a GIN index on the metadata of chat messages, so searches inside that value need no full
 * scan.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250723_054550_add_gin_index_to_chat_message() {
  using namespace build;
  return {
      "m20250723_054550_add_gin_index_to_chat_message",
      {sql(
          R"SQL(CREATE INDEX IF NOT EXISTS "idx_chat_message_metadata_idx" ON "chat_messages" USING GIN ("metadata"))SQL")},
      {drop_index("idx_chat_message_metadata_idx", true)}};
}

}  // namespace migration
