/*
 * Defines the record of a chat model call as one column list, from which SEAORM_DB_ENTITY builds
 * the entity, and declares its JSON writer.
 */
#pragma once
// One call of the chat model for a message.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::chat_llm_completions {

// Each X entry gives a column's name and C++ type. A // comment inside the list would swallow the
// entries after it, because the backslashes join the lines before comments are removed.
#define SEAORM_DB_CHAT_LLM_COMPLETIONS_COLUMNS(X) \
  X(id, std::int64_t) \
  X(message_id, std::int64_t) \
  X(model_name, std::string) \
  X(model_parameters, ::seaorm_db::pg::Json) \
  X(prompt_messages, ::seaorm_db::pg::Json) \
  X(completion_tokens, std::optional<std::int32_t>) \
  X(prompt_tokens, std::optional<std::int32_t>) \
  X(total_tokens, std::optional<std::int32_t>) \
  X(duration_ms, std::optional<std::int32_t>) \
  X(raw_response, std::optional<::seaorm_db::pg::Json>) \
  X(status, MessageStatus) \
  X(error_message, std::optional<std::string>) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp)

SEAORM_DB_ENTITY(chat_llm_completions, SEAORM_DB_CHAT_LLM_COMPLETIONS_COLUMNS, "id")

// Identifiers and counts are written as decimal strings.
nlohmann::ordered_json to_json(const Model& m);

}  // namespace seaorm_db::entities::chat_llm_completions
