/*
 * Loads a chat session's messages as trees, one for each root run. The listing query does the
 * grouping in SQL and returns each tree as JSON text, which from_text parses and from_json turns
 * into message models. to_json writes the same shape that from_json reads, an object with an
 * "events" array, so the two must change together with the query's final jsonb_build_object.
 */
#include "seaorm_db/query/chat/message.hpp"

#include <fmt/format.h>

#include "seaorm_db/json_record.hpp"
#include "utils/strict_json_document.hpp"

namespace seaorm_db::query::chat::message {

using J = nlohmann::ordered_json;
namespace sj = ::utils::strict_json;

J ChatMsgTree::to_json() const {
  // Starting from an explicit array makes a tree without events serialise as [] rather than null.
  J events_json = J::array();
  for (const auto& e : events) events_json.push_back(entities::chat_messages::Ops::to_json(e));
  return J{{"events", events_json}};
}

// Stops at the first event that cannot be read and puts its position in the message: a fault in
// the third event is reported under events[2]. The tree is filled locally, so a failure hands back
// no partial result.
tl::expected<ChatMsgTree, std::string> ChatMsgTree::from_json(const sj::Value& value) {
  ChatMsgTree tree;
  auto done = sj::read_struct(value, "ChatMsgTree", {{"events"}}, [&](std::size_t, const sj::Value& events) {
    const auto* list = events.as_array();
    if (!list) return sj::Result<void>(tl::unexpected("events: " + sj::invalid_type(events, "a sequence")));
    tree.events.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      auto m = entities::chat_messages::from_json((*list)[i]);
      if (!m) return sj::Result<void>(tl::unexpected(json_record::within(fmt::format("events[{}]", i), m.error())));
      tree.events.push_back(std::move(*m));
    }
    return sj::Result<void>();
  });
  if (!done) return tl::unexpected(std::move(done.error()));
  return tree;
}

tl::expected<ChatMsgTree, std::string> ChatMsgTree::from_text(std::string_view text) {
  auto value = sj::parse_document(text);
  if (!value) return tl::unexpected(std::move(value.error().detail));
  auto tree = from_json(*value);
  // from_json sees only parsed values, so the original text is passed along here to locate the
  // error in it.
  if (!tree) return tl::unexpected(sj::locate_unnamed(text, tree.error()).detail);
  return tree;
}

// Roots are the distinct run_id values of messages without a parent_id. The recursive step adds
// messages whose parent_id equals the run_id of one already in the tree, at any depth. UNION,
// unlike UNION ALL, drops rows already found, so the recursion ends even if the links form a
// cycle. If run A has messages 1 and 4 and its child run B has 2 and 3, the result is one tree
// with events 1, 2, 3, 4.
Result<std::vector<ChatMsgTree>> ChatMessageQuery::list_messages_by_session_id(const DatabaseConnection& db,
                                                                               std::int64_t session_id,
                                                                               std::int64_t limit,
                                                                               std::int64_t offset) {
  pg::Params p;
  // Limit and offset apply after the grouping, so they count whole trees, not messages. Trees are
  // sorted by their highest message id, so a new message in an old tree moves that tree towards
  // the end.
  p.bind(session_id).bind(limit).bind(offset);
  // Times are rendered in UTC with "Z" so the rows read back as records exactly; each
  // tree comes back as its stored text, read with the strict reader.
  const char* sql =
      "WITH RECURSIVE roots AS ("
      "  SELECT DISTINCT metadata->>'run_id' AS run_id FROM chat_messages"
      "  WHERE (metadata->>'parent_id') IS NULL AND session_id = $1"
      "), tree AS ("
      "  SELECT cm.id, cm.metadata, r.run_id AS root FROM chat_messages cm JOIN roots r ON cm.metadata->>'run_id' = r.run_id"
      "  WHERE (cm.metadata->>'parent_id') IS NULL AND cm.session_id = $1"
      "  UNION"
      "  SELECT c.id, c.metadata, t.root FROM chat_messages c JOIN tree t"
      "    ON c.metadata->>'parent_id' = t.metadata->>'run_id' AND c.session_id = $1"
      "), threads AS ("
      "  SELECT root, jsonb_agg(to_jsonb(x) ORDER BY x.id) AS events, max(x.id) AS last_id FROM ("
      "    SELECT DISTINCT ON (t.root, m.id) t.root, m.id, m.session_id, m.parent_id, m.root_id,"
      "      m.sender_type::text AS sender_type, m.role_name, m.action, m.content, m.status::text AS status,"
      "      m.error_message, m.metadata, m.context_id, m.created_by_user_id,"
      "      to_char(m.started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') AS started_at,"
      "      to_char(m.completed_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') AS completed_at,"
      "      to_char(m.created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') AS created_at,"
      "      to_char(m.updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') AS updated_at, m.is_answer"
      "    FROM tree t JOIN chat_messages m ON m.id = t.id) x GROUP BY root"
      ") SELECT jsonb_build_object('events', events)::text AS events FROM threads ORDER BY last_id LIMIT $2 OFFSET $3";
  auto r = db.query(sql, p);
  if (!r) return tl::unexpected(DataBaseErr(r.error()));
  std::vector<ChatMsgTree> out;
  for (int i = 0; i < r->rows(); ++i) {
    auto text = r->row(i).get<std::string>(0);
    // A row that cannot be read, or whose text the strict reader rejects, is left out, so the
    // result may hold fewer trees than the query returned. Only a failed query gives an error.
    if (!text) continue;
    if (auto t = ChatMsgTree::from_text(*text)) out.push_back(std::move(*t));
  }
  return out;
}

// Counts messages, not distinct runs: a root run with one started and one completed message counts
// once, through the started one. The ->> operator gives SQL NULL both for a missing parent_id and
// for a JSON null, so both count as roots.
Result<std::int64_t> ChatMessageQuery::count_roots_by_session_id(const DatabaseConnection& db,
                                                                 std::int64_t session_id) {
  pg::Params p;
  auto r = db.query("SELECT count(*) FROM chat_messages WHERE session_id = " + p.add(session_id) +
                        " AND status = 'started'::message_status AND (metadata->>'parent_id') IS NULL",
                    p);
  if (!r) return tl::unexpected(DataBaseErr(r.error()));
  auto n = r->row(0).get<std::int64_t>(0);
  if (!n) return tl::unexpected(DataBaseErr(n.error()));
  return *n;
}

}  // namespace seaorm_db::query::chat::message
