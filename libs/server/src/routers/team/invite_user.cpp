/*
 * Adds a user to a team with a list of roles, for POST /{team_id}/add/user. read_request turns the
 * body into a request whose role list is not empty, which invite_blocking relies on. On the
 * blocking pool, invite_blocking parses both ids, checks that the caller may grant the roles, that
 * the team exists and that the user is not an active member, and then writes the membership. The
 * answer is composed from the request and the current time; it is not read back from the database.
 */
#include <algorithm>

#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/routers/team/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::teams::invite_user {
namespace {

constexpr const char* kTarget = "server::routers::teams::invite_user";
namespace sj = ::utils::strict_json;
using types::Role;

struct InviteUserRequest {
  // Still text here: read_request accepts any string, and invite_blocking answers 400 if it is not
  // a number.
  std::string user_id;
  // Not empty once read_request has succeeded; code that fills this struct another way must keep
  // that rule.
  std::vector<Role> roles;
};

sj::Result<InviteUserRequest> read_request(const sj::Value& value) {
  InviteUserRequest r;
  auto ok = sj::read_struct(
      value, "InviteUserRequest", {{"user_id"}, {"roles"}}, [&](std::size_t i, const sj::Value& v) -> sj::Result<void> {
        // i is the position in the field list above: 0 is user_id, and the rest of the lambda
        // handles roles. Reordering or extending that list needs the same change here.
        if (i == 0) {
          auto s = sj::read_string(v);
          if (!s) return tl::unexpected("user_id: " + s.error());
          r.user_id = std::move(*s);
          return {};
        }
        const auto* list = v.as_array();
        if (!list) return tl::unexpected("roles: " + sj::invalid_type(v, "a sequence"));
        // An empty list has to fail here, because invite_blocking dereferences the result of
        // min_element, which for an empty list is the end iterator.
        if (list->empty()) return tl::unexpected(std::string("roles: invalid length 0, expected at least one role"));
        for (const auto& item : *list) {
          auto text = sj::read_string(item);
          if (!text) return tl::unexpected("roles: " + text.error());
          // The text is wrapped in a JSON value because the conversion takes one. A text it
          // refuses fails the whole body, even if the roles before it were good.
          auto role = seaorm_db::entities::from_json_value<Role>(nlohmann::json(*text));
          if (!role) return tl::unexpected("roles: " + role.error());
          // Roles keep the order of the request, and repeated ones are not removed here.
          r.roles.push_back(*role);
        }
        return {};
      });
  if (!ok) return tl::unexpected(ok.error());
  return r;
}

struct InviteUserResponse {
  std::int64_t user_id = 0;
  std::int64_t team_id = 0;
  std::vector<Role> roles;
  // The time at which the answer is composed, after the write. to_json uses it for joined_at,
  // created_at and updated_at alike.
  seaorm_db::Timestamp at;
};

// nlohmann finds this function by argument-dependent lookup, so it must keep its name and stay in
// the namespace of InviteUserResponse.
void to_json(nlohmann::ordered_json& j, const InviteUserResponse& r) {
  const std::string at = r.at.utc().to_rfc3339();
  j = nlohmann::ordered_json::object();
  // As text, a 64-bit id survives clients that read numbers as doubles: 9007199254740993 would
  // otherwise arrive as 9007199254740992.
  j["user_id"] = std::to_string(r.user_id);
  j["team_id"] = std::to_string(r.team_id);
  // Dumping and parsing again carries the list over into an ordered_json value.
  j["roles"] = nlohmann::ordered_json::parse(types::roles_json(r.roles).dump());
  // A constant, since this answer is only composed after the membership was written.
  j["is_active"] = true;
  j["joined_at"] = at;
  j["created_at"] = at;
  j["updated_at"] = at;
}

RespError fail(http::status status, const std::string& text) { return RespError(status, text); }

response::HandlerResult<InviteUserResponse> invite_blocking(const seaorm_db::DatabaseConnection& db,
                                                            const AuthenticatedUser& caller,
                                                            const std::string& raw_team,
                                                            const InviteUserRequest& body) {
  TRACE_INFO(kTarget, "Starting invite user process for team ID: {}", raw_team);
  TRACE_DEBUG(kTarget, "Invite request payload - user_id: {}, roles: {}", body.user_id, types::roles_debug(body.roles));
  TRACE_DEBUG(kTarget, "Parsing user ID from string: {}", body.user_id);
  // The user id is parsed first, so a request with both ids malformed is answered with the error
  // of the user id.
  auto user_id = conf::parse::signed_number(body.user_id);
  if (!user_id) {
    TRACE_FAILURE(kTarget, "Failed to parse user ID '{}': {}", body.user_id, user_id.error());
    return tl::unexpected(fail(http::status::bad_request, "User id parse error. " + user_id.error()));
  }
  TRACE_DEBUG(kTarget, "Parsing team ID from string: {}", raw_team);
  auto team_id = conf::parse::signed_number(raw_team);
  if (!team_id) {
    TRACE_FAILURE(kTarget, "Failed to parse team ID '{}': {}", raw_team, team_id.error());
    return tl::unexpected(fail(http::status::bad_request, "Team id parse error. " + team_id.error()));
  }
  // Adding a role takes holding it: the highest role asked for is the one required.
  const Role required = *std::min_element(body.roles.begin(), body.roles.end());
  // The minimum is the highest role only while Role declares higher roles first, so the order of
  // its enumerators matters here. One check covers the whole list: a request for
  // SystemAdministrator and Collaborator is checked for whichever is declared first.
  if (auto check = types::check_team_permissions(db, caller.user_id, *team_id, required); !check) {
    return tl::unexpected(check.error());
  }
  TRACE_DEBUG(kTarget, "Checking if team exists with ID: {}", *team_id);
  // This comes after the permission check, so a caller who fails that check does not reach the 404
  // below.
  auto team = types::find_team(db, *team_id);
  if (!team) {
    TRACE_FAILURE(kTarget, "Database error while checking team existence: {}", team.error());
    return tl::unexpected(fail(http::status::internal_server_error, "Database error. " + team.error()));
  }
  if (!*team) {
    TRACE_WARN(kTarget, "Team not found with ID: {}", *team_id);
    return tl::unexpected(fail(http::status::not_found, "Team not found"));
  }
  TRACE_DEBUG(kTarget, "Checking if user {} is already in team {}", *user_id, *team_id);
  // Each add supplies the text for its place in the SQL, while p goes along with the query and
  // carries the values.
  seaorm_db::pg::Params p;
  auto member = db.query("SELECT 1 FROM team_users WHERE user_id = " + p.add(*user_id) +
                             " AND team_id = " + p.add(*team_id) + " AND is_active LIMIT 1",
                         p);
  if (!member) {
    TRACE_FAILURE(kTarget, "Database error while checking team membership: {}", member.error().display());
    return tl::unexpected(fail(http::status::internal_server_error, "Database error. " + member.error().display()));
  }
  // The query counts active memberships only, so a user whose membership is inactive goes on to
  // the upsert instead of getting 409.
  if (member->rows() > 0) {
    TRACE_WARN(kTarget, "User {} is already a member of team {}", *user_id, *team_id);
    return tl::unexpected(fail(http::status::conflict, "User is already a member of this team"));
  }
  TRACE_DEBUG(kTarget, "Inviting user {} to team {} with roles {}", *user_id, *team_id, types::roles_debug(body.roles));
  auto written = types::upsert_membership(db, *user_id, *team_id, body.roles);
  // A write that touches no row counts as a failure too, so success is reported only when a row
  // was written. The two cases share this branch, and the text is chosen by testing written again,
  // since only the first has an error to show.
  if (!written || *written == 0) {
    const std::string text = written ? "no row written" : written.error().display();
    TRACE_FAILURE(kTarget, "Failed to invite user {} to team {}: {}", *user_id, *team_id, text);
    return tl::unexpected(fail(http::status::internal_server_error, "Failed to invite user. " + text));
  }
  TRACE_INFO(kTarget, "Successfully invited user {} to team {}", *user_id, *team_id);
  return response::success(InviteUserResponse{*user_id, *team_id, body.roles, seaorm_db::now()},
                           "User invited to team successfully");
}

asio::awaitable<Response> invite_user(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  // The pointer is null when the path has no such parameter; the lambda below then passes an empty
  // string to the parser.
  const std::string* raw = ctx.param("team_id");
  auto body = request::extractor::plain_strict_body<InviteUserRequest>(ctx, read_request);
  if (!body) co_return std::move(body.error());
  // The body moves into the work and must not be used in this coroutine afterwards. The
  // connection, the caller and the path text are copied.
  auto work = [db = ctx.state->db, c = *caller, raw = raw ? *raw : std::string(), b = std::move(*body)] {
    return invite_blocking(db, c, raw, b);
  };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/{team_id}/add/user";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Invite a user to a team"},
      {"description",
       "This endpoint allows for inviting a user to join a team.\n\nIt expects a JSON payload with the user id and the "
       "roles, the team id in the path. A user who is already a member gives `409 Conflict`; success gives `200 OK`.\n\n"
       "# Arguments\n\n* `payload` - The validated JSON payload\n\n# Returns\n\nA response indicating the result of the "
       "invitation process"},
      {"operationId", "invite_user"},
      {"parameters",
       OpenApiJson::array(
           {{{"name", "team_id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}})},
      {"requestBody", {{"content", json_content("InviteUserRequest")}, {"required", true}}},
      {"responses", {{"200", ok_response("InviteUserResponse")}}},
  };
  // The request and the response describe their roles with the same array schema and differ in the
  // description. Role is referred to by name, so it has to be among the schemas below.
  auto roles = [](const char* description) {
    return OpenApiJson{
        {"type", "array"}, {"items", {{"$ref", "#/components/schemas/Role"}}}, {"description", description}};
  };
  op.schemas = {
      {"InviteUserRequest",
       {{"type", "object"},
        {"description", "Request payload for inviting a user to a team"},
        {"required", {"user_id", "roles"}},
        {"properties",
         {{"user_id", {{"type", "string"}, {"description", "The ID of the user to invite"}}},
          {"roles", roles("The roles to assign to the user")}}}}},
      {"InviteUserResponse",
       {{"type", "object"},
        {"description", "Response payload for inviting a user to a team"},
        {"required", {"user_id", "team_id", "roles", "is_active", "joined_at", "created_at", "updated_at"}},
        {"properties",
         {{"user_id", {{"type", "string"}, {"description", "The ID of the invited user"}}},
          {"team_id", {{"type", "string"}, {"description", "The ID of the team they were invited to"}}},
          {"roles", roles("The roles assigned to the user")},
          {"is_active", {{"type", "boolean"}, {"description", "Whether the user is active in the team"}}},
          {"joined_at",
           {{"type", "string"}, {"format", "date-time"}, {"description", "When the user joined the team"}}},
          {"created_at",
           {{"type", "string"}, {"format", "date-time"}, {"description", "When the team membership was created"}}},
          {"updated_at",
           {{"type", "string"},
            {"format", "date-time"},
            {"description", "When the team membership was last updated"}}}}}}},
      {"Role", types::role_schema()}};
  return {op, invite_user};
}

}  // namespace server::routers::teams::invite_user
