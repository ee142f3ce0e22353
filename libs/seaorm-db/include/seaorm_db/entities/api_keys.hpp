#pragma once
// API keys of users for a team. `api_key` holds the keyed digest of the key, never the key; `api_key_enc` its sealed
// copy.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::api_keys {

#define SEAORM_DB_API_KEYS_COLUMNS(X) \
  X(id, std::int64_t) \
  X(user_id, std::int64_t) \
  X(team_id, std::int64_t) \
  X(name, std::string) \
  X(api_key, std::string) \
  X(is_active, bool) \
  X(last_used_at, std::optional<::seaorm_db::Timestamp>) \
  X(expires_at, std::optional<::seaorm_db::Timestamp>) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp) \
  X(api_key_enc, std::optional<std::string>)

SEAORM_DB_ENTITY(api_keys, SEAORM_DB_API_KEYS_COLUMNS, "id")

}  // namespace seaorm_db::entities::api_keys
