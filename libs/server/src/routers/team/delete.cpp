/*
 * Deletes one team together with what depends on it, for DELETE /delete/{team_id}. The handler
 * parses the id and passes it with the caller to delete_blocking on the blocking pool. There the
 * team is looked up, the caller's permission is checked and a default team is refused, all before
 * anything is deleted.
 */
#include "../cascade_delete.hpp"
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/path.hpp"
#include "server/routers/team/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::teams::delete_ {
namespace {

constexpr const char* kTarget = "server::routers::teams::delete";

response::HandlerResult<std::nullptr_t> delete_blocking(const seaorm_db::DatabaseConnection& db,
                                                        const AuthenticatedUser& caller, std::int64_t id) {
  TRACE_INFO(kTarget, "Deleting team with ID: {}", id);
  TRACE_DEBUG(kTarget, "Checking if team exists with ID: {}", id);
  // The result has two levels: an error when the lookup fails, and an empty value when no row
  // matches. Both must be tested before the row is read.
  auto row = types::find_team(db, id);
  if (!row) {
    TRACE_FAILURE(kTarget, "Team not found with ID {}: {}", id, row.error());
    return tl::unexpected(RespError(http::status::not_found, "Team not found. " + row.error()));
  }
  if (!*row) {
    TRACE_FAILURE(kTarget, "Team not found with ID {}", id);
    return tl::unexpected(RespError(http::status::not_found, "Team not found. Not Found IN DB"));
  }
  // The check follows the lookup, so an unknown id is answered as not found whatever the caller's
  // role.
  if (auto check = types::check_team_permissions(db, caller.user_id, id, types::Role::SystemAdministrator); !check) {
    return tl::unexpected(check.error());
  }
  // Tested after the permission, so only a caller who passed that check learns that the team is a
  // default one.
  if ((*row)->is_default) {
    return tl::unexpected(RespError(http::status::bad_request, "Default team cannot be deleted with this endpoint"));
  }
  // The same id serves as $1 in both statements: the first selects the team's knowledge bases, the
  // second deletes its row.
  TRACE_DEBUG(kTarget, "Deleting team with ID: {}", id);
  // Memberships, keys, knowledge bases (note bases too), sessions and notes go with the
  // team through the schema's cascades; the points of its knowledge bases go first.
  if (auto r = delete_with_points(db, "SELECT id FROM knowledge_base WHERE team_id = $1",
                                  {"DELETE FROM teams WHERE id = $1"}, id);
      !r) {
    TRACE_FAILURE(kTarget, "Failed to delete team {}: {}", id, r.error());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + r.error()));
  }
  TRACE_INFO(kTarget, "Successfully deleted team {}", id);
  // There is nothing to return about a deleted team, so the data of the answer is null.
  return response::success(nullptr, "Team deleted successfully");
}

asio::awaitable<Response> delete_team(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto id = request::path::i64_param(ctx, "team_id");
  // A malformed id is answered here, before work is queued on the pool.
  if (!id) co_return std::move(id.error());
  auto work = [db = ctx.state->db, c = *caller, id = *id] { return delete_blocking(db, c, id); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/delete/{team_id}";
  op.methods = {http::verb::delete_};
  op.operation = {
      {"summary", "Delete a team by ID"},
      {"description",
       "This endpoint deletes a team with the specified ID. If the team does not exist,\nit will return a `404 Not "
       "Found` status.\n\n# Arguments\n\n* `team_id` - The ID of the team to delete\n\n# Returns\n\nA success response "
       "if the team was deleted successfully"},
      {"operationId", "delete_team"},
      {"parameters", OpenApiJson::array({id_path_parameter("team_id", "Team ID to delete")})},
      {"responses",
       {{"200", {{"description", "Team deleted successfully"}}}, {"404", {{"description", "Team not found"}}}}},
  };
  return {op, delete_team};
}

}  // namespace server::routers::teams::delete_
