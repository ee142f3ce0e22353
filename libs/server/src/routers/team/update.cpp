/*
 * Serves the request that changes a team's name or description. The coroutine collects the caller,
 * the team id and the parsed body, then hands its own copies to a blocking job. That job looks the
 * team up, checks the caller's role and any name clash, writes the row and reads it back for the
 * reply. The order matters: the stored row supplies the creator for the clash check and the values
 * for fields the body leaves empty.
 */
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/path.hpp"
#include "server/routers/team/types.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace server::routers::teams::update {
namespace {

constexpr const char* kTarget = "server::routers::teams::update";
namespace sj = ::utils::strict_json;
using types::CreateTeamResponse;

// An empty field means "keep the stored value". To clear a description a client sends an empty
// string, since null leaves the field empty and so changes nothing.
struct UpdateTeamRequest {
  std::optional<std::string> name;
  std::optional<std::string> description;
};

sj::Result<UpdateTeamRequest> read_request(const sj::Value& value) {
  UpdateTeamRequest r;
  // The index passed to the callback follows this list: 0 is name, 1 is description. Both
  // conditionals below depend on that order, so a new or moved field means changing them too.
  auto ok = sj::read_struct(value, "UpdateTeamRequest", {{"name", true}, {"description", true}},
                            [&](std::size_t i, const sj::Value& v) -> sj::Result<void> {
                              // Returning here leaves the optional empty, so an explicit null is
                              // accepted rather than refused as a non-string.
                              if (v.is_null()) return {};
                              auto s = sj::read_string(v);
                              if (!s)
                                return tl::unexpected(std::string(i == 0 ? "name: " : "description: ") + s.error());
                              (i == 0 ? r.name : r.description) = std::move(*s);
                              return {};
                            });
  if (!ok) return tl::unexpected(ok.error());
  return r;
}

// Formats for the log. Quoting through JSON keeps the text None apart from an absent value: the
// first prints as Some("None"), the second as None. It also escapes line breaks, so a name stays
// on one log line.
std::string shown(const std::optional<std::string>& v) {
  return v ? "Some(" + nlohmann::json(*v).dump() + ")" : "None";
}

response::HandlerResult<CreateTeamResponse> update_blocking(const seaorm_db::DatabaseConnection& db,
                                                            const AuthenticatedUser& caller, std::int64_t id,
                                                            const UpdateTeamRequest& body) {
  TRACE_DEBUG(kTarget, "Update request - name: {}, description: {}", shown(body.name), shown(body.description));
  // Runs before any database work. An absent name passes, because the stored one is then kept; a
  // blank description is allowed and not tested.
  if (body.name && ::utils::utf8::is_blank(*body.name)) {
    TRACE_WARN(kTarget, "Attempted to update team with empty name");
    TRACE_FAILURE(kTarget, "Validation error for team update request: name cannot be empty");
    return tl::unexpected(
        RespError(http::status::internal_server_error, "Validation error: name cannot be empty [{}]"));
  }
  TRACE_DEBUG(kTarget, "Checking if team exists with ID: {}", id);
  // The result has two layers: the outer one fails when the lookup itself failed, the inner one is
  // empty when there is no such team. Both must be tested before the row is dereferenced.
  auto row = types::find_team(db, id);
  if (!row) {
    TRACE_FAILURE(kTarget, "Failed to find team with ID {}: {}", id, row.error());
    return tl::unexpected(RespError(http::status::not_found, "Team not found. " + row.error()));
  }
  if (!*row) {
    TRACE_FAILURE(kTarget, "Failed to find team with ID {}", id);
    return tl::unexpected(RespError(http::status::not_found, "Team not found. Not Found In DB"));
  }
  // The helper's error is passed on unchanged, so its status and text reach the client as they
  // are.
  if (auto check = types::check_team_permissions(db, caller.user_id, id, types::Role::TeamManager); !check) {
    return tl::unexpected(check.error());
  }
  // Refers into `row`, which must stay alive and unchanged until the stored name and description
  // have been used below. The later read goes into a separate variable for that reason.
  const auto& team = **row;
  // The query does not exclude this team, so resending the current name would find the team's own
  // row and end as a conflict. For a team called "Ops", a body with name "Ops" and a new
  // description skips the query. The name must be unique among the teams of this team's creator,
  // who need not be the caller.
  if (body.name && *body.name != team.name) {
    TRACE_DEBUG(kTarget, "Checking if new team name '{}' already exists", *body.name);
    seaorm_db::pg::Params p;
    auto same = db.query("SELECT 1 FROM teams WHERE created_by_user_id = " + p.add(team.created_by_user_id) +
                             " AND name = " + p.add(*body.name),
                         p);
    if (!same) {
      TRACE_FAILURE(kTarget, "Database error while checking team name existence: {}", same.error().display());
      return tl::unexpected(
          RespError(http::status::internal_server_error, "Database error. " + same.error().display()));
    }
    if (same->rows() > 0) {
      TRACE_WARN(kTarget, "Team name '{}' already exists", *body.name);
      return tl::unexpected(RespError(http::status::conflict, "Team name duplicate error. " + *body.name));
    }
  }
  // Both columns are written on each update, so absent fields take the stored values here. With
  // stored name "Ops" and no description, a body of name "Dev" writes "Dev" and an empty string: a
  // NULL description becomes empty text.
  const std::string name = body.name.value_or(team.name);
  const std::string description = body.description ? *body.description : team.description.value_or("");
  TRACE_DEBUG(kTarget, "Updating team {} with name: {}, description: {}", id, name, description);
  seaorm_db::pg::Params u;
  // The timestamp moves even when the body changes nothing, as the statement runs in that case
  // too.
  if (auto r = db.query("UPDATE teams SET name = " + u.add(name) + ", description = " + u.add(description) +
                            ", updated_at = CURRENT_TIMESTAMP WHERE id = " + u.add(id),
                        u);
      !r) {
    TRACE_FAILURE(kTarget, "Failed to update team {}: {}", id, r.error().display());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + r.error().display()));
  }
  TRACE_DEBUG(kTarget, "Retrieving updated team data for ID: {}", id);
  // Read again so that the reply shows the row as stored, including the timestamp set by the
  // database.
  auto after = types::find_team(db, id);
  if (!after) {
    TRACE_FAILURE(kTarget, "Failed to retrieve updated team data: {}", after.error());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + after.error()));
  }
  // An UPDATE that matches no row is not an error in SQL, so a team removed after the first lookup
  // is noticed only here.
  if (!*after)
    return tl::unexpected(
        RespError(http::status::internal_server_error, "Database error. Not Found Updated Teams In Db"));
  TRACE_INFO(kTarget, "Successfully updated team {}", id);
  return response::success(CreateTeamResponse::from_model(**after), "Team updated successfully");
}

// Each extractor yields either a value or a finished error response, which is returned at once.
// The caller is checked first, so a request without one is answered before its id or body is
// looked at.
asio::awaitable<Response> update_team(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto id = request::path::i64_param(ctx, "team_id");
  if (!id) co_return std::move(id.error());
  auto body = request::extractor::plain_strict_body<UpdateTeamRequest>(ctx, read_request);
  if (!body) co_return std::move(body.error());
  // The job owns its data: nothing in it refers to the request context or this coroutine's locals.
  // It runs through the blocking pool because its database calls wait for their answers and would
  // otherwise hold up the event loop.
  auto work = [db = ctx.state->db, c = *caller, id = *id, b = std::move(*body)] {
    return update_blocking(db, c, id, b);
  };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  // The name in braces must match the one `update_team` passes to `i64_param`.
  op.path = "/update/{team_id}";
  op.methods = {http::verb::put};
  op.operation = {
      {"summary", "Update a team by its ID"},
      {"description",
       "# Arguments\n* `id` - The ID of the team to update\n* `request` - The update team request containing fields to "
       "update\n\n# Returns\nThe updated team details"},
      {"operationId", "update_team"},
      {"parameters", OpenApiJson::array({id_path_parameter("team_id", "Team ID to update")})},
      {"requestBody", {{"content", json_content("UpdateTeamRequest")}, {"required", true}}},
      {"responses",
       {{"200", {{"description", "Team updated successfully"}}},
        {"404", {{"description", "Team not found"}}},
        {"409", {{"description", "Team name already exists"}}}}},
  };
  // Allows null for both fields, in step with `read_request`, which takes null as "no change".
  op.schemas = {
      {"UpdateTeamRequest",
       {{"type", "object"},
        {"description", "Update team request"},
        {"properties", {{"name", {{"type", {"string", "null"}}}}, {"description", {{"type", {"string", "null"}}}}}}}}};
  return {op, update_team};
}

}  // namespace server::routers::teams::update
