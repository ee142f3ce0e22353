#pragma once
// What the API-key routes share: the key record of their replies and the access check
// on a single key.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/entities/api_keys.hpp"
#include "seaorm_db/pool.hpp"
#include "server/key_seal.hpp"
#include "server/openapi.hpp"
#include "server/response.hpp"

namespace server::routers::api_keys::types {

// A key as the API shows it to its owner: ids as decimal text, the key text unmasked.
struct CreateApiKeyResponse {
  std::string id;
  std::string name;
  std::string api_key;
  std::string team_id;
  std::string user_id;
  bool is_active = true;
  std::optional<seaorm_db::Timestamp> expires_at;
  std::optional<seaorm_db::Timestamp> last_used_at;
  std::optional<seaorm_db::Timestamp> created_at;
  std::optional<seaorm_db::Timestamp> updated_at;

  // The key text comes from the row's sealed copy; a copy that does not open gives ""
  // (and a warning naming the key's id).
  static CreateApiKeyResponse from_model(const seaorm_db::entities::api_keys::Model& row, const KeySeal& keys);
  static OpenApiJson schema();
};
void to_json(nlohmann::ordered_json& j, const CreateApiKeyResponse& r);

// Only the owner passes: "Unauthorized to access this API key" (403) otherwise, also
// for an administrator; "Database error. <text>" (500) when the look-up fails.
tl::expected<void, RespError> check_api_key_permissions(const seaorm_db::DatabaseConnection& db, std::int64_t user_id,
                                                        std::int64_t api_key_id);

// 409 "API key name duplicate error. <name>" when `refused` is the refusal of a key name
// that the team's other key holds already (a rename, or a create racing another);
// none for any other failure.
std::optional<RespError> name_taken(const seaorm_db::DbErr& refused, const std::string& name);

// A key row by id: the row, none, or the database error's display text.
tl::expected<std::optional<seaorm_db::entities::api_keys::Model>, std::string> find_key(
    const seaorm_db::DatabaseConnection& db, std::int64_t id);

}  // namespace server::routers::api_keys::types
