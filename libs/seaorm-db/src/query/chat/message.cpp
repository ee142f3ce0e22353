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
    if (j.size() != 1)
      return tl::unexpected(std::string("invalid length ") + std::to_string(j.size()) +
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
                                                                               std::int64_t session_id,
                                                                               std::int64_t limit,
                                                                               std::int64_t offset) {
  pg::Params p;
  p.bind(session_id).bind(limit).bind(offset);
  // Times are rendered in UTC with "Z" so the rows read back as records exactly.
  // Times are rendered in UTC with "Z" so the rows read back as records exactly.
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
