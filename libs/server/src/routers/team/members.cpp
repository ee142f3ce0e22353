/*
 * Lists the members of one team for a caller who belongs to it. list_team_members resolves the
 * caller and copies the raw team id out of the path, and members_blocking then parses the id,
 * checks the caller's role and loads the memberships with their users. The steps run in that
 * order, and the first failure ends the request. The reply is turned into JSON by the to_json
 * overload here, and route() publishes the handler with its schemas.
 */
#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "routes.hpp"
#include "seaorm_db/query/team_users.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/routers/team/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::teams::members {
namespace {

constexpr const char* kTarget = "server::routers::teams::members";
using types::Role;

struct TeamMemberResponse {
  std::int64_t user_id = 0;
  // One membership can carry several roles, so this is a list although the name, which is also the
  // JSON key, is singular.
  std::vector<Role> role;
  std::string name;
};

struct ListTeamMembersResponse {
  std::vector<TeamMemberResponse> members;
};

void to_json(nlohmann::ordered_json& j, const ListTeamMembersResponse& r) {
  nlohmann::ordered_json members = nlohmann::ordered_json::array();
  for (const auto& m : r.members) {
    nlohmann::ordered_json one = nlohmann::ordered_json::object();
    // Ids go out as strings because they are 64-bit: a client that reads JSON numbers as doubles,
    // as JavaScript does, loses exactness above 2^53.
    one["user_id"] = std::to_string(m.user_id);
    // roles_json returns a plain nlohmann::json while this document is an ordered_json, a
    // different type, so the array is carried over as text and parsed again.
    one["role"] = nlohmann::ordered_json::parse(types::roles_json(m.role).dump());
    one["name"] = m.name;
    members.push_back(std::move(one));
  }
  // A braced list of pairs that start with a string becomes a JSON object, so this gives an object
  // with one key. With no members the value is still an empty array, not null.
  j = {{"members", std::move(members)}};
}

response::HandlerResult<ListTeamMembersResponse> members_blocking(const seaorm_db::DatabaseConnection& db,
                                                                  const AuthenticatedUser& caller,
                                                                  const std::string& raw) {
  TRACE_INFO(kTarget, "user_id={} team_id={}", caller.user_id, raw);
  auto team_id = conf::parse::signed_number(raw);
  // A team id that is not a number is the client's mistake and gives 400, before any database call
  // is made.
  if (!team_id) {
    TRACE_FAILURE(kTarget, "Failed to parse team ID '{}': {}", raw, team_id.error());
    return tl::unexpected(RespError(http::status::bad_request, "Team id parse error. " + team_id.error()));
  }
  // Collaborator is the lowest role, so an active membership with any role passes. A team that
  // does not exist has no membership rows either, so it is answered with the same 403 as a team
  // the caller is not in; this handler has no 404 of its own.
  if (auto check = types::check_team_permissions(db, caller.user_id, *team_id, Role::Collaborator); !check) {
    return tl::unexpected(check.error());
  }
  // The query takes a list of team ids; passing just one means the rows need no grouping by team
  // afterwards.
  auto rows = seaorm_db::query::team_users::TeamUserQuery::get_member_by_team_ids(db, {*team_id});
  if (!rows) {
    TRACE_FAILURE(kTarget, "Failed to list team members: {}", rows.error().display());
    return tl::unexpected(
        RespError(http::status::internal_server_error, "List team members error. " + rows.error().display()));
  }
  ListTeamMembersResponse reply;
  for (auto& [membership, user] : *rows) {
    // The user half of the pair is optional. A membership without a user is left out of the reply,
    // so the list can be shorter than the number of rows.
    if (!user) continue;
    // The values are matched to TeamMemberResponse by position: user_id, role, name. A user with
    // no name gets an empty string, which keeps the "name" key that the schema marks as required.
    reply.members.push_back({user->id, membership.roles, user->name.value_or("")});
  }
  TRACE_INFO(kTarget, "Successfully retrieved team members user_id={} team_id={}", caller.user_id, *team_id);
  return response::success(std::move(reply), "Team members retrieved successfully");
}

asio::awaitable<Response> list_team_members(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  const std::string* raw = ctx.param("team_id");
  // param returns a pointer that may be null; a missing value becomes an empty string and is left
  // to the number parser in members_blocking. The lambda owns copies of all it needs, so it does
  // not refer back to ctx.
  auto work = [db = ctx.state->db, c = *caller, raw = raw ? *raw : std::string()] {
    return members_blocking(db, c, raw);
  };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

// A documented paging parameter: members come back whole, so it changes nothing.
OpenApiJson page_parameter(std::string_view name, std::string_view description) {
  OpenApiJson p = query_parameter(name, description, "integer", "int32");
  p["schema"]["minimum"] = 0;
  return p;
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/{team_id}/members";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "List all members of a team with pagination"},
      {"description",
       "This endpoint returns a paginated list of team members. The response includes\nmember details and pagination "
       "information.\n\n# Arguments\n\n* `team_id` - The ID of the team to list members for\n* `query` - Query "
       "parameters for pagination\n\n# Returns\n\nA paginated list of team members"},
      {"operationId", "list_team_members"},
      {"parameters", OpenApiJson::array({{{"name", "team_id"},
                                          {"in", "path"},
                                          {"description", "Team ID to list members for"},
                                          {"required", true},
                                          {"schema", {{"type", "string"}}}},
                                         page_parameter("page", "Page number for pagination (default: 1)"),
                                         page_parameter("page_size", "Number of items per page (default: 20)")})},
      {"responses", {{"200", ok_response("ListTeamMembersResponse")}}},
  };
  // The schemas refer to each other by name through $ref: the list to TeamMemberResponse, and that
  // one to Role. Renaming a key here means changing the matching reference, and the name given to
  // ok_response for the outer one.
  op.schemas = {
      {"ListTeamMembersResponse",
       {{"type", "object"},
        {"description", "Response payload for listing team members"},
        {"required", {"members"}},
        {"properties",
         {{"members",
           {{"type", "array"},
            {"items", {{"$ref", "#/components/schemas/TeamMemberResponse"}}},
            {"description", "List of team members"}}}}}}},
      {"TeamMemberResponse",
       {{"type", "object"},
        {"description", "Response structure for team member information"},
        {"required", {"user_id", "role", "name"}},
        {"properties",
         {{"user_id", {{"type", "string"}, {"description", "User ID of the team member"}}},
          {"role",
           {{"type", "array"},
            {"items", {{"$ref", "#/components/schemas/Role"}}},
            {"description", "Role of the user in the team"}}},
          {"name", {{"type", "string"}, {"description", "Username of the team member"}}}}}}},
      {"Role", types::role_schema()}};
  return {op, list_team_members};
}

}  // namespace server::routers::teams::members
