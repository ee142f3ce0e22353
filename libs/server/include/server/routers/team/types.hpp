#pragma once
// What the team routes share: the team record of their replies, the role check every
// team route runs before it shows or changes a team, and the roles' JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entities/teams.hpp"
#include "seaorm_db/pg/result.hpp"
#include "seaorm_db/pool.hpp"
#include "server/openapi.hpp"
#include "server/response.hpp"

namespace server::routers::teams::types {

// A team as the API shows it: ids as decimal text, a NULL description as "".
struct CreateTeamResponse {
  std::int64_t id = 0;
  std::string name;
  std::string description;
  std::int64_t created_by_user_id = 0;
  bool is_default = false;
  std::optional<seaorm_db::Timestamp> created_at;
  std::optional<seaorm_db::Timestamp> updated_at;

  static CreateTeamResponse from_model(const seaorm_db::entities::teams::Model& row);
  static OpenApiJson schema();
};
void to_json(nlohmann::ordered_json& j, const CreateTeamResponse& r);

using seaorm_db::entities::Role;

// Whether the caller's active roles in the team reach `required` (SystemAdministrator
// above TeamManager above Collaborator). The user's `system_admin` flag gives no team
// right. 403 "Insufficient permissions for this operation", or 500 "Database error: <text>".
tl::expected<void, RespError> check_team_permissions(const seaorm_db::DatabaseConnection& db, std::int64_t user_id,
                                                     std::int64_t team_id, Role required);

// A team row by id: the row, none, or the database error's display text.
tl::expected<std::optional<seaorm_db::entities::teams::Model>, std::string> find_team(
    const seaorm_db::DatabaseConnection& db, std::int64_t id);

// Writes the active membership of a user in a team with these roles; an existing row
// (a removed member's) is revived with the new roles, keeping its joined and created
// times. Returns the rows written. Runs on a pooled handle or inside a transaction.
std::pair<std::string, seaorm_db::pg::Params> membership_upsert(std::int64_t user_id, std::int64_t team_id,
                                                                const std::vector<Role>& roles);
template <class Conn>
tl::expected<std::uint64_t, seaorm_db::DbErr> upsert_membership(Conn& c, std::int64_t user_id, std::int64_t team_id,
                                                                const std::vector<Role>& roles) {
  auto [sql, params] = membership_upsert(user_id, team_id, roles);
  auto r = c.query(sql, params);
  if (!r) return tl::unexpected(r.error());
  return r->affected();
}

// Roles as their JSON texts, and a list in debug form ("[TeamManager, Collaborator]").
nlohmann::json roles_json(const std::vector<Role>& roles);
std::string roles_debug(const std::vector<Role>& roles);
OpenApiJson role_schema();

}  // namespace server::routers::teams::types
