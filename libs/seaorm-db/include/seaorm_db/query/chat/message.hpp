#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "seaorm_db/entities/chat_messages.hpp"
#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query::chat::message {

// The stored events of one agent run, in ascending id.
struct ChatMsgTree {
  std::vector<entities::chat_messages::Model> events;

  nlohmann::ordered_json to_json() const;
  // {"events": [...]} (other members ignored) or a one-element array holding the events
  // array, each event a chat-message record; a member given twice anywhere in the record
  // is refused.
  static tl::expected<ChatMsgTree, std::string> from_json(const ::utils::strict_json::Value& value);
  // The same from JSON text, the error placed at its line and column.
  static tl::expected<ChatMsgTree, std::string> from_text(std::string_view text);
};

struct ChatMessageQuery {
  // One tree per top-level run of the session (rows whose "parent_id" is null or absent),
  // each with every row of the runs below it; runs in ascending order of their largest
  // row id. Limit and offset count runs.
  static Result<std::vector<ChatMsgTree>> list_messages_by_session_id(const DatabaseConnection& db,
                                                                      std::int64_t session_id, std::int64_t limit,
                                                                      std::int64_t offset);
  // The top-level runs of the session that recorded their start.
  static Result<std::int64_t> count_roots_by_session_id(const DatabaseConnection& db, std::int64_t session_id);
};

}  // namespace seaorm_db::query::chat::message
