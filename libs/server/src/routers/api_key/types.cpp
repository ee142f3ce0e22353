/*
 * Holds what the API-key routes share: turning a stored row into the reply, its JSON form and
 * schema, the lookup by id, the ownership check and the translation of a name conflict. The lookup
 * keeps a database error apart from an absent row, and each caller picks the status for the two
 * cases. from_model is where stored keys become readable again, through the KeySeal passed in.
 */
#include "server/routers/api_key/types.hpp"

#include "seaorm_db/unique_violation.hpp"
#include "server/fault.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::api_keys::types {
using J = nlohmann::ordered_json;

namespace {
constexpr const char* kTarget = "server::routers::api_keys";
// An unset time is written as JSON null, so the field is present in the reply either way.
J optional_time(const std::optional<seaorm_db::Timestamp>& t) { return t ? J(t->utc().to_rfc3339()) : J(nullptr); }
}  // namespace

CreateApiKeyResponse CreateApiKeyResponse::from_model(const seaorm_db::entities::api_keys::Model& row,
                                                      const KeySeal& keys) {
  // The key text is empty both when the row has no sealed copy and when the copy does not open.
  // Either case is logged and the row is still returned, so one such key does not fail a whole
  // list.
  std::optional<std::string> key = row.api_key_enc ? keys.open(*row.api_key_enc) : std::nullopt;
  if (!key) TRACE_WARN(kTarget, "API key {} has no readable sealed copy; shown without its text", row.id);
  return {std::to_string(row.id),
          row.name,
          key.value_or(""),
          std::to_string(row.team_id),
          std::to_string(row.user_id),
          row.is_active,
          row.expires_at,
          row.last_used_at,
          row.created_at,
          row.updated_at};
}

// Ids are text in the reply, so a 64-bit value above 2^53 keeps its digits in clients that read
// JSON numbers as doubles.
void to_json(J& j, const CreateApiKeyResponse& r) {
  j = J::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["api_key"] = r.api_key;
  j["team_id"] = r.team_id;
  j["user_id"] = r.user_id;
  j["is_active"] = r.is_active;
  j["expires_at"] = optional_time(r.expires_at);
  j["last_used_at"] = optional_time(r.last_used_at);
  j["created_at"] = optional_time(r.created_at);
  j["updated_at"] = optional_time(r.updated_at);
}

// Written by hand beside to_json: a field added to or renamed in one must be changed in the other,
// and in the required list below.
OpenApiJson CreateApiKeyResponse::schema() {
  OpenApiJson props = OpenApiJson::object();
  for (const char* name : {"id", "name", "api_key", "team_id", "user_id"}) props[name] = {{"type", "string"}};
  props["is_active"] = {{"type", "boolean"}};
  for (const char* name : {"expires_at", "last_used_at", "created_at", "updated_at"})
    props[name] = {{"type", "string"}, {"format", "date-time"}};
  return {{"type", "object"},
          {"description", "Response payload for created API key"},
          {"required",
           {"id", "name", "api_key", "team_id", "user_id", "is_active", "expires_at", "last_used_at", "created_at",
            "updated_at"}},
          {"properties", props}};
}

// Meant for the error of a failed insert or update. An empty result says the error is something
// other than this constraint, and the caller must still report it.
std::optional<RespError> name_taken(const seaorm_db::DbErr& refused, const std::string& name) {
  if (!seaorm_db::is_unique_violation(refused, "uq_team_key_name")) return std::nullopt;
  TRACE_WARN(kTarget, "API key with name '{}' already exists in the team", name);
  return RespError(http::status::conflict, "API key name duplicate error. " + name);
}

// Three outcomes: an error text when the query fails, an empty optional when no row matches,
// otherwise the row. Callers must test both levels before they dereference.
tl::expected<std::optional<seaorm_db::entities::api_keys::Model>, std::string> find_key(
    const seaorm_db::DatabaseConnection& db, std::int64_t id) {
  seaorm_db::pg::Params p;
  auto rows = seaorm_db::entities::api_keys::Ops::select(db, "id = " + p.add(id), p, "LIMIT 1");
  if (!rows) return tl::unexpected(rows.error().display());
  if (rows->empty()) return std::optional<seaorm_db::entities::api_keys::Model>();
  return std::optional(std::move(rows->front()));
}

// Passes only when the key's user_id equals the given user. It takes no admin flag, so the rule is
// the same for every caller.
tl::expected<void, RespError> check_api_key_permissions(const seaorm_db::DatabaseConnection& db, std::int64_t user_id,
                                                        std::int64_t api_key_id) {
  auto row = find_key(db, api_key_id);
  if (!row) return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + row.error()));
  // Gives the same 403 text as a wrong owner, so the reply alone does not tell the two apart.
  if (!*row) {
    TRACE_FAILURE(kTarget, "{} api_key not found", api_key_id);
    return tl::unexpected(RespError(http::status::forbidden, "Unauthorized to access this API key"));
  }
  if ((*row)->user_id != user_id) {
    return tl::unexpected(RespError(http::status::forbidden, "Unauthorized to access this API key"));
  }
  return {};
}

}  // namespace server::routers::api_keys::types
