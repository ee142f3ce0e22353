#include "seaorm_db/query/chat/message.hpp"

namespace seaorm_db::query::chat::message {

using J = nlohmann::ordered_json;

J ChatMsgTree::to_json() const {
  J events_json = J::array();
  for (const auto& e : events) events_json.push_back(entities::chat_messages::Ops::to_json(e));
  return J{{"events", events_json}};
}

tl::expected<ChatMsgTree, std::string> ChatMsgTree::from_json(const J& j) {
  const J* list = nullptr;
  if (j.is_object()) {
    auto it = j.find("events");
    if (it == j.end()) return tl::unexpected(std::string("missing field `events`"));
    list = &*it;
  } else if (j.is_array()) {
    if (j.size() != 1) return tl::unexpected(std::string("invalid length ") + std::to_string(j.size()) +
                                             ", expected struct ChatMsgTree with 1 element");
    list = &j[0];
  } else {
    return tl::unexpected(std::string("invalid type: expected struct ChatMsgTree"));
  }
  if (!list->is_array()) return tl::unexpected(std::string("invalid type: expected a sequence of events"));
  ChatMsgTree tree;
  for (const auto& e : *list) {
    auto m = entities::chat_messages::from_json(e);
    if (!m) return tl::unexpected(m.error());
    tree.events.push_back(std::move(*m));
  }
  return tree;
}

Result<std::vector<ChatMsgTree>> ChatMessageQuery::list_messages_by_session_id(const DatabaseConnection& db,
                                                                              std::int64_t session_id, std::int64_t limit,
                                                                              std::int64_t offset) {
  pg::Params p;
  p.bind(session_id).bind(limit).bind(offset);
  // Times are rendered in UTC with "Z" so the rows read back as records exactly.
  const char* sql =
      "WITH RECURSIVE runs AS ("
      "  SELECT m.id AS root, m.id, m.metadata->>'run_id' AS run_id FROM chat_messages m"
      "  WHERE m.session_id = $1 AND m.metadata ? 'run_id' AND NOT (m.metadata ? 'parent_id')"
      "  UNION"
      "  SELECT r.root, c.id, c.metadata->>'run_id' FROM chat_messages c JOIN runs r"
      "    ON c.session_id = $1 AND c.metadata->>'parent_id' = r.run_id"
      "), threads AS ("
      "  SELECT root, jsonb_agg(to_jsonb(x) ORDER BY x.id) AS events, max(x.id) AS last_id FROM ("
      "    SELECT DISTINCT ON (r.root, m.id) r.root, m.id, m.session_id, m.parent_id, m.root_id,"
      "      m.sender_type::text AS sender_type, m.role_name, m.action, m.content, m.status::text AS status,"
      "      m.error_message, m.metadata, m.context_id, m.created_by_user_id,"
      "      to_char(m.started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') AS started_at,"
      "      to_char(m.completed_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') AS completed_at,"
      "      to_char(m.created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') AS created_at,"
      "      to_char(m.updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') AS updated_at, m.is_answer"
      "    FROM runs r JOIN chat_messages m ON m.id = r.id) x GROUP BY root"
      ") SELECT jsonb_build_object('events', events) AS events FROM threads ORDER BY last_id LIMIT $2 OFFSET $3";
  auto r = db.query(sql, p);
  if (!r) return tl::unexpected(DataBaseErr(r.error()));
  std::vector<ChatMsgTree> out;
  for (int i = 0; i < r->rows(); ++i) {
    auto j = r->row(i).get<pg::Json>(0);
    if (!j) continue;
    if (auto t = ChatMsgTree::from_json(*j)) out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace seaorm_db::query::chat::message
