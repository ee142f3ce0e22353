#pragma once
// API keys are kept as keyed digests: the table never holds a key in clear, and every
// look-up by key compares digests made with the same secret.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "seaorm_db/entities/api_keys.hpp"
#include "seaorm_db/query/common.hpp"

namespace seaorm_db::query::api_key {

using ApiKeyModel = entities::api_keys::Model;

// Hex HMAC-SHA-256 of the key under the secret: the value stored in `api_keys.api_key`.
std::string key_digest(const std::string& secret, const std::string& key);

struct ApiKeyQuery {
  // Owner id and administrator flag of an active, unexpired key; stamps its last use.
  static Result<std::optional<std::pair<std::int64_t, bool>>> check_api_key(const DatabaseConnection& db,
                                                                            const std::string& secret,
                                                                            const std::string& api_key);
  static Result<ApiKeyModel> get_active_api_key_by_user_id(const DatabaseConnection& db, std::int64_t user_id);
  static Result<std::vector<ApiKeyModel>> list(const DatabaseConnection& db, std::optional<std::int64_t> user_id,
                                               std::optional<std::int64_t> team_id, std::optional<bool> is_active,
                                               std::uint64_t per_page, std::uint64_t page);
  static Result<std::uint64_t> count(const DatabaseConnection& db, std::optional<std::int64_t> user_id,
                                     std::optional<std::int64_t> team_id, std::optional<bool> is_active);
};

}  // namespace seaorm_db::query::api_key
