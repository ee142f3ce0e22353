/*
 * Gives every chat session a category, either chat or search.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250604_012127_add_session_category() {
  using namespace build;
  // The type must exist before the column and can go only after it. The helper completes the
  // clause to DEFAULT 'chat'::session_category, which also fills existing rows, so NOT NULL holds
  // at once.
  return {"m20250604_012127_add_session_category",
          {create_enum("session_category", {"chat", "search"}),
           sql(R"SQL(ALTER TABLE "chat_sessions" ADD COLUMN "category" session_category NOT NULL DEFAULT )SQL" +
               enum_default_value("chat", "session_category")),
           create_index("idx_chat_sessions_category", "chat_sessions", {"category"}),
           sql(R"SQL(UPDATE chat_sessions SET category = 'chat'::session_category WHERE category IS NULL)SQL")},
          {drop_index("idx_chat_sessions_category"), sql(R"SQL(ALTER TABLE "chat_sessions" DROP COLUMN "category")SQL"),
           drop_type("session_category")}};
}

}  // namespace migration
