/*
 * Returns one team by its id, for GET /info/{team_id}, to a caller who passes the Collaborator
 * check. The handler hands over the path text unparsed; get_blocking, on the blocking pool, parses
 * it, looks up the row, checks the permission and converts the row for the answer.
 */
#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/routers/team/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::teams::get {
namespace {

constexpr const char* kTarget = "server::routers::teams::get";
using types::CreateTeamResponse;

response::HandlerResult<CreateTeamResponse> get_blocking(const seaorm_db::DatabaseConnection& db,
                                                         const AuthenticatedUser& caller, const std::string& raw) {
  TRACE_INFO(kTarget, "Get team by id: {}", raw);
  TRACE_DEBUG(kTarget, "Parsing team ID from string: {}", raw);
  // The id arrives as text; text that does not parse gives 400 with the parser's message, before
  // the database is asked.
  auto id = conf::parse::signed_number(raw);
  if (!id) {
    TRACE_FAILURE(kTarget, "Failed to parse team ID '{}': {}", raw, id.error());
    return tl::unexpected(RespError(http::status::bad_request, "Team id parse error. " + id.error()));
  }
  TRACE_DEBUG(kTarget, "Querying database for team with ID: {}", *id);
  auto row = types::find_team(db, *id);
  // An error means that the lookup itself failed and gives 500. A lookup that finds no row
  // succeeds with an empty value, and gives 404 below.
  if (!row) {
    TRACE_FAILURE(kTarget, "Database error while fetching team {}: {}", *id, row.error());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + row.error()));
  }
  if (!*row) {
    TRACE_WARN(kTarget, "Team not found with ID: {}", *id);
    return tl::unexpected(RespError(http::status::not_found, "Team not found. " + std::to_string(*id)));
  }
  TRACE_DEBUG(kTarget, "Found team with ID {}, constructing response", *id);
  // The row is already loaded at this point, but it leaves the function only once this check
  // passes. An unknown id has been answered with 404 before, whatever the caller's role.
  if (auto check = types::check_team_permissions(db, caller.user_id, *id, types::Role::Collaborator); !check) {
    return tl::unexpected(check.error());
  }
  TRACE_INFO(kTarget, "Successfully retrieved team {}", *id);
  // The two stars unwrap the result and then the optional, both tested above.
  return response::success(CreateTeamResponse::from_model(**row), "Team retrieved successfully");
}

asio::awaitable<Response> get_team_by_id(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  const std::string* raw = ctx.param("team_id");
  // A missing parameter becomes an empty string and meets the parser like other text. The text is
  // copied, so the work does not depend on the pointer.
  auto work = [db = ctx.state->db, c = *caller, raw = raw ? *raw : std::string()] { return get_blocking(db, c, raw); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/info/{team_id}";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "Get a team by its ID"},
      {"description", "# Arguments\n* `id` - The ID of the team to retrieve\n\n# Returns\nThe team details if found"},
      {"operationId", "get_team_by_id"},
      {"parameters", OpenApiJson::array({{{"name", "team_id"},
                                          {"in", "path"},
                                          {"required", true},
                                          {"description", "Team ID to retrieve"},
                                          {"schema", {{"type", "string"}}}}})},
      {"responses", {{"200", ok_response("CreateTeamResponse")}, {"404", {{"description", "Team not found"}}}}},
  };
  op.schemas = {{"CreateTeamResponse", CreateTeamResponse::schema()}};
  return {op, get_team_by_id};
}

}  // namespace server::routers::teams::get
