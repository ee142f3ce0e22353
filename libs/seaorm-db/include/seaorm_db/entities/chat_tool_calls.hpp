/*
 * Describes a tool execution row as a column list that SEAORM_DB_ENTITY expands into the entity.
 */
#pragma once
// One tool execution for a message (declared; no code reads or writes it).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::chat_tool_calls {

// input_data is required while output_data, error_message and both run times are optional, so a
// row can stand for a call that has not started or finished.
#define SEAORM_DB_CHAT_TOOL_CALLS_COLUMNS(X) \
  X(id, std::int64_t) \
  X(message_id, std::int64_t) \
  X(tool_name, std::string) \
  X(input_data, ::seaorm_db::pg::Json) \
  X(output_data, std::optional<::seaorm_db::pg::Json>) \
  X(error_message, std::optional<std::string>) \
  X(status, MessageStatus) \
  X(started_at, std::optional<::seaorm_db::Timestamp>) \
  X(completed_at, std::optional<::seaorm_db::Timestamp>) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp)

SEAORM_DB_ENTITY(chat_tool_calls, SEAORM_DB_CHAT_TOOL_CALLS_COLUMNS, "id")

}  // namespace seaorm_db::entities::chat_tool_calls
