/*
 * Ends a user's membership of a team by marking the row inactive. remove_user copies the two path
 * values and runs remove_blocking, which parses both ids, makes sure that the team and the active
 * membership exist, checks that the caller is an administrator of that team, and only then updates
 * the row. Each step returns at once on failure, so the update is reached only when all the checks
 * have passed. The order also decides which status a client sees when several checks would fail.
 */
#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/routers/team/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::teams::remove_user {
namespace {

constexpr const char* kTarget = "server::routers::teams::remove_user";

struct RemoveUserResponse {
  std::int64_t user_id = 0;
  std::int64_t team_id = 0;
  seaorm_db::Timestamp updated_at;
};

// The 64-bit ids are written as strings so that clients which store JSON numbers as doubles keep
// them exact. The time is converted to UTC and written in RFC 3339 form, as the date-time format
// in the schema expects.
void to_json(nlohmann::ordered_json& j, const RemoveUserResponse& r) {
  j = nlohmann::ordered_json::object();
  j["user_id"] = std::to_string(r.user_id);
  j["team_id"] = std::to_string(r.team_id);
  j["updated_at"] = r.updated_at.utc().to_rfc3339();
}

RespError fail(http::status status, const std::string& text) { return RespError(status, text); }

response::HandlerResult<RemoveUserResponse> remove_blocking(const seaorm_db::DatabaseConnection& db,
                                                            const AuthenticatedUser& caller,
                                                            const std::string& raw_team, const std::string& raw_user) {
  TRACE_INFO(kTarget, "Starting remove user process - team_id: {}, user_id: {}", raw_team, raw_user);
  TRACE_DEBUG(kTarget, "Parsing user ID from string: {}", raw_user);
  // The user id is parsed before the team id, so when both are malformed the 400 speaks of the
  // user id.
  auto user_id = conf::parse::signed_number(raw_user);
  if (!user_id) {
    TRACE_FAILURE(kTarget, "Failed to parse user ID '{}': {}", raw_user, user_id.error());
    return tl::unexpected(fail(http::status::bad_request, "User id parse error. " + user_id.error()));
  }
  TRACE_DEBUG(kTarget, "Parsing team ID from string: {}", raw_team);
  auto team_id = conf::parse::signed_number(raw_team);
  if (!team_id) {
    TRACE_FAILURE(kTarget, "Failed to parse team ID '{}': {}", raw_team, team_id.error());
    return tl::unexpected(fail(http::status::bad_request, "Team id parse error. " + team_id.error()));
  }
  TRACE_DEBUG(kTarget, "Checking if team exists with ID: {}", *team_id);
  auto team = types::find_team(db, *team_id);
  // find_team has two layers: the outer one fails on a database error, the inner one is empty when
  // no such team exists. Both end in the same 404, and only the log line tells which it was. The
  // outer test has to come first, since *team may be read only when the lookup succeeded.
  if (!team || !*team) {
    if (team) TRACE_FAILURE(kTarget, "Not Found team {} in db", *team_id);
    else TRACE_FAILURE(kTarget, "Database error while checking team existence: {}", team.error());
    return tl::unexpected(fail(http::status::not_found, "Team not found"));
  }
  TRACE_DEBUG(kTarget, "Checking if user {} is in team {}", *user_id, *team_id);
  seaorm_db::pg::Params p;
  // Only the existence of a row matters, hence SELECT 1 and LIMIT 1. The is_active condition makes
  // a removed user count as a non-member, so sending the same request twice gives 200 and then
  // 404.
  auto member = db.query("SELECT 1 FROM team_users WHERE user_id = " + p.add(*user_id) +
                             " AND team_id = " + p.add(*team_id) + " AND is_active LIMIT 1",
                         p);
  if (!member) {
    TRACE_FAILURE(kTarget, "Database error while checking team membership: {}", member.error().display());
    return tl::unexpected(fail(http::status::internal_server_error, "Database error. " + member.error().display()));
  }
  if (member->rows() == 0) {
    TRACE_WARN(kTarget, "User {} is not a member of team {}", *user_id, *team_id);
    return tl::unexpected(fail(http::status::not_found, "User is not a member of this team"));
  }
  // This comes after the two lookups, so a missing team or membership is answered with 404 before
  // the caller's role is considered. SystemAdministrator is the highest role, so no other role is
  // enough, and the caller has to hold it in this very team.
  if (auto check = types::check_team_permissions(db, caller.user_id, *team_id, types::Role::SystemAdministrator);
      !check) {
    return tl::unexpected(check.error());
  }
  TRACE_DEBUG(kTarget, "Removing user {} from team {}", *user_id, *team_id);
  // A new parameter set is needed because placeholders are numbered per set: adding to p would
  // continue after its two values, while this statement has to start again at $1.
  seaorm_db::pg::Params u;
  // The row is kept and only switched off, with its roles left in place. The queries that test
  // is_active stop seeing it, and membership_upsert in types.cpp can later switch the same row on
  // again with new roles. The statement does not repeat the is_active test, which the membership
  // check above has made.
  if (auto r = db.query("UPDATE team_users SET is_active = false, updated_at = CURRENT_TIMESTAMP WHERE user_id = " +
                            u.add(*user_id) + " AND team_id = " + u.add(*team_id),
                        u);
      !r) {
    TRACE_FAILURE(kTarget, "Failed to remove user {} from team {}: {}", *user_id, *team_id, r.error().display());
    return tl::unexpected(fail(http::status::internal_server_error, "Failed to remove user. " + r.error().display()));
  }
  TRACE_INFO(kTarget, "Successfully removed user {} from team {}", *user_id, *team_id);
  // The time in the reply is a separate now() value, not the CURRENT_TIMESTAMP that the UPDATE
  // stored, so the two can differ slightly.
  return response::success(RemoveUserResponse{*user_id, *team_id, seaorm_db::now()},
                           "User removed from team successfully");
}

asio::awaitable<Response> remove_user(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  const std::string* team = ctx.param("team_id");
  const std::string* user = ctx.param("user_id");
  // param gives a pointer that may be null, so a missing value is turned into an empty string for
  // the parsers in remove_blocking. The strings are copied, which leaves the lambda independent of
  // ctx.
  auto work = [db = ctx.state->db, c = *caller, t = team ? *team : std::string(), u = user ? *user : std::string()] {
    return remove_blocking(db, c, t, u);
  };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  // The names in braces have to match the ones passed to ctx.param and those in the parameter list
  // below.
  op.path = "/{team_id}/delete/user/{user_id}";
  op.methods = {http::verb::delete_};
  op.operation = {
      {"summary", "Remove a user from a team"},
      {"description",
       "This endpoint allows for removing a user from a team. It takes the team ID and user ID\nfrom the URL path.\n\n"
       "If the user is not a member of the team, it will return a `404 Not Found` status.\nIf the removal is "
       "successful, it will return a `200 OK` status.\n\n# Arguments\n\n* `team_id` - The ID of the team from the URL "
       "path\n* `user_id` - The ID of the user to remove from the URL path\n\n# Returns\n\nA response indicating the "
       "result of the removal process"},
      {"operationId", "remove_user"},
      {"parameters",
       OpenApiJson::array(
           {{{"name", "team_id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}},
            {{"name", "user_id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}})},
      {"responses", {{"200", ok_response("RemoveUserResponse")}}},
  };
  op.schemas = {
      {"RemoveUserResponse",
       {{"type", "object"},
        {"description", "Response payload for removing a user from a team"},
        {"required", {"user_id", "team_id", "updated_at"}},
        {"properties",
         {{"user_id", {{"type", "string"}, {"description", "The ID of the removed user"}}},
          {"team_id", {{"type", "string"}, {"description", "The ID of the team they were removed from"}}},
          {"updated_at",
           {{"type", "string"}, {"format", "date-time"}, {"description", "When the team membership was updated"}}}}}}}};
  return {op, remove_user};
}

}  // namespace server::routers::teams::remove_user
