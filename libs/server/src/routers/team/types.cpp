/*
 * Holds what the team handlers share: the team's JSON form and schema, the role check, the team
 * lookup, the membership upsert and the text forms of roles. Database failures come back as values
 * in tl::expected, and check_team_permissions goes further and returns a finished RespError with
 * its status. membership_upsert only builds a statement with its parameters and leaves running it
 * to its user. The role comparison and the name table in roles_debug both depend on the order in
 * which Role is declared.
 */
#include "server/routers/team/types.hpp"

#include "seaorm_db/pg/result.hpp"

namespace server::routers::teams::types {
using J = nlohmann::ordered_json;

namespace {
// A missing time becomes an explicit JSON null, so the key stays in the object.
J optional_time(const std::optional<seaorm_db::Timestamp>& t) { return t ? J(t->utc().to_rfc3339()) : J(nullptr); }
}  // namespace

// The values are matched by position, so their order has to follow the fields of
// CreateTeamResponse. A null description becomes an empty string.
CreateTeamResponse CreateTeamResponse::from_model(const seaorm_db::entities::teams::Model& row) {
  return {row.id,         row.name,      row.description.value_or(""), row.created_by_user_id, row.is_default,
          row.created_at, row.updated_at};
}

// Ids are written as strings because a 64-bit value may not survive a client that reads JSON
// numbers as doubles. All seven keys are written each time, in line with the "required" list in
// schema().
void to_json(J& j, const CreateTeamResponse& r) {
  j = J::object();
  j["id"] = std::to_string(r.id);
  j["name"] = r.name;
  j["description"] = r.description;
  j["created_by_user_id"] = std::to_string(r.created_by_user_id);
  j["is_default"] = r.is_default;
  j["created_at"] = optional_time(r.created_at);
  j["updated_at"] = optional_time(r.updated_at);
}

OpenApiJson CreateTeamResponse::schema() {
  return {{"type", "object"},
          {"description", "Response payload for a created team"},
          {"required", {"id", "name", "description", "created_by_user_id", "is_default", "created_at", "updated_at"}},
          {"properties",
           {{"id", {{"type", "string"}, {"description", "The ID of the team"}}},
            {"name", {{"type", "string"}, {"description", "The name of the team"}}},
            {"description", {{"type", "string"}, {"description", "The description of the team"}}},
            {"created_by_user_id", {{"type", "string"}, {"description", "The ID of the user who created the team"}}},
            {"is_default", {{"type", "boolean"}, {"description", "Whether the team is the default team"}}},
            {"created_at", {{"type", "string"}, {"format", "date-time"}, {"description", "The creation timestamp of the team"}}},
            {"updated_at",
             {{"type", "string"}, {"format", "date-time"}, {"description", "The last update timestamp of the team"}}}}}};
}

tl::expected<void, RespError> check_team_permissions(const seaorm_db::DatabaseConnection& db, std::int64_t user_id,
                                                     std::int64_t team_id, Role required) {
  seaorm_db::pg::Params p;
  // The cast to text[] makes the database return the role labels as plain text, from which get
  // builds the Role values.
  auto rows = db.query("SELECT roles::text[] AS roles FROM team_users WHERE user_id = " + p.add(user_id) +
                           " AND team_id = " + p.add(team_id) + " AND is_active",
                       p);
  if (!rows)
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error: " + rows.error().display()));
  // Declaration order runs from the highest role to the lowest.
  bool admitted = false;
  // With no active membership the loop does not run, admitted stays false and the answer is 403.
  for (int i = 0; i < rows->rows(); ++i) {
    auto roles = rows->row(i).get<std::vector<Role>>("roles");
    if (!roles) {
      return tl::unexpected(
          RespError(http::status::internal_server_error, "Database error: " + roles.error().display()));
    }
    // A lower number is a higher role. If TeamManager (1) is required, SystemAdministrator (0) and
    // TeamManager pass and Collaborator (2) does not. One sufficient role is enough, whatever else
    // the list holds.
    for (Role r : *roles) admitted = admitted || static_cast<int>(r) <= static_cast<int>(required);
  }
  if (!admitted)
    return tl::unexpected(RespError(http::status::forbidden, "Insufficient permissions for this operation"));
  return {};
}

// Has three outcomes: an error text when the query fails, an empty optional when there is no such
// team, and otherwise the row. Users have to test both layers before reading the model.
tl::expected<std::optional<seaorm_db::entities::teams::Model>, std::string> find_team(
    const seaorm_db::DatabaseConnection& db, std::int64_t id) {
  seaorm_db::pg::Params p;
  auto rows = seaorm_db::entities::teams::Ops::select(db, "id = " + p.add(id), p, "LIMIT 1");
  if (!rows) return tl::unexpected(rows.error().display());
  if (rows->empty()) return std::optional<seaorm_db::entities::teams::Model>();
  return std::optional(std::move(rows->front()));
}

// A new pair of user and team is inserted; an existing one is switched on again and its roles are
// replaced, not merged. A Collaborator upserted with TeamManager alone ends up as TeamManager
// only. joined_at and created_at are not in the update list, so they keep their first values. The
// text and the parameters belong together, as each placeholder refers to a value in that set.
std::pair<std::string, seaorm_db::pg::Params> membership_upsert(std::int64_t user_id, std::int64_t team_id,
                                                                const std::vector<Role>& roles) {
  std::vector<std::string> labels;
  for (Role r : roles) labels.push_back(seaorm_db::entities::to_db(r));
  seaorm_db::pg::Params p;
  std::string sql =
      "INSERT INTO team_users (user_id, team_id, roles, is_active, joined_at, created_at, updated_at) VALUES (" +
      p.add(user_id) + ", " + p.add(team_id) + ", " + p.add(labels) + "::role[], true, " + p.add(seaorm_db::now()) +
      ", " + p.add(seaorm_db::now()) + ", " + p.add(seaorm_db::now()) +
      ") ON CONFLICT (user_id, team_id) DO UPDATE SET is_active = EXCLUDED.is_active, "
      "roles = EXCLUDED.roles, updated_at = CURRENT_TIMESTAMP";
  return {std::move(sql), std::move(p)};
}

// Uses the JSON spelling of a role, which comes from a different function than the database label
// in membership_upsert.
nlohmann::json roles_json(const std::vector<Role>& roles) {
  nlohmann::json out = nlohmann::json::array();
  for (Role r : roles) out.push_back(seaorm_db::entities::to_json_text(r));
  return out;
}

std::string roles_debug(const std::vector<Role>& roles) {
  // Indexed by the numeric value of Role, so it needs one name per role in declaration order; a
  // role added without a name would read past the end.
  static constexpr const char* kNames[] = {"SystemAdministrator", "TeamManager", "Collaborator"};
  std::string out = "[";
  // The separator goes before every item but the first: two roles give "[TeamManager,
  // Collaborator]" and an empty list gives "[]".
  for (std::size_t i = 0; i < roles.size(); ++i)
    out += (i ? ", " : "") + std::string(kNames[static_cast<int>(roles[i])]);
  return out + "]";
}

OpenApiJson role_schema() { return seaorm_db::entities::openapi_schema<Role>(); }

}  // namespace server::routers::teams::types
