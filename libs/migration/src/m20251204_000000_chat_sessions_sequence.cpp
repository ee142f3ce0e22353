#include "builder.hpp"
#include "list.hpp"

namespace migration {

// Sessions take their ids from the table's own sequence from now on. Sessions made
// before kept ids drawn from the time-based generator (about 7.5e18) and keep them; the
// sequence is only moved past the ids a page can hold exactly (below 2^53), which it
// could otherwise hand out again, so new ids stay small and never meet an old one.
Migration m20251204_000000_chat_sessions_sequence() {
  using namespace build;
  return {
      "m20251204_000000_chat_sessions_sequence",
      {sql(R"SQL(SELECT setval(pg_get_serial_sequence('"chat_sessions"', 'id'), greatest((SELECT coalesce(max("id"), 0) FROM "chat_sessions" WHERE "id" <= 9007199254740991), (SELECT CASE WHEN is_called THEN last_value ELSE last_value - 1 END FROM "chat_sessions_id_seq")) + 1, false))SQL")},
      {}};
}

}  // namespace migration
