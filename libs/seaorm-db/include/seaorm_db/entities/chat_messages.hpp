/*
 * Lists the columns of an agent event once, lets SEAORM_DB_ENTITY turn the list into the entity,
 * and declares a reader that returns either a Model or an error text.
 */
#pragma once
// One recorded event of an agent run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::chat_messages {

// The types are looked up where the list expands, inside this namespace, so unqualified ones such
// as MessageStatus must be visible from here. parent_id and root_id may each be unset, so test
// them before use.
#define SEAORM_DB_CHAT_MESSAGES_COLUMNS(X) \
  X(id, std::int64_t) \
  X(session_id, std::int64_t) \
  X(parent_id, std::optional<std::int64_t>) \
  X(root_id, std::optional<std::int64_t>) \
  X(sender_type, MessageSenderType) \
  X(role_name, std::optional<std::string>) \
  X(action, std::optional<std::string>) \
  X(content, std::string) \
  X(status, MessageStatus) \
  X(error_message, std::optional<std::string>) \
  X(metadata, ::seaorm_db::pg::Json) \
  X(context_id, std::optional<std::string>) \
  X(created_by_user_id, std::optional<std::int64_t>) \
  X(started_at, std::optional<::seaorm_db::Timestamp>) \
  X(completed_at, std::optional<::seaorm_db::Timestamp>) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp) \
  X(is_answer, bool)

SEAORM_DB_ENTITY(chat_messages, SEAORM_DB_CHAT_MESSAGES_COLUMNS, "id")

// Reads a record from JSON with the strict reader (seaorm_db/json_record.hpp).
tl::expected<Model, std::string> from_json(const ::utils::strict_json::Value& value);

}  // namespace seaorm_db::entities::chat_messages
