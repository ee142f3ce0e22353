/*
 * Serves the delete route of the API-key group. The coroutine resolves the caller and the numeric
 * path id, then awaits the database work that it hands to blocking::run. That work looks the key
 * up, checks that the caller owns it and only then issues the DELETE, so an absent key answers 404
 * and another user's key 403. route() pairs the handler with its OpenAPI description for the
 * group's router.
 */
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/path.hpp"
#include "server/routers/api_key/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::api_keys::delete_ {
namespace {

constexpr const char* kTarget = "server::routers::api_keys::delete";

response::HandlerResult<std::nullptr_t> delete_blocking(const seaorm_db::DatabaseConnection& db,
                                                        const AuthenticatedUser& caller, std::int64_t id) {
  TRACE_INFO(kTarget, "Attempting to delete API key with ID: {}", id);
  TRACE_DEBUG(kTarget, "Checking if API key exists with ID: {}", id);
  auto row = types::find_key(db, id);
  if (!row) {
    TRACE_FAILURE(kTarget, "API key not found with ID {}: {}", id, row.error());
    return tl::unexpected(RespError(http::status::not_found, "API key not found. " + row.error()));
  }
  // The lookup result is nested: the outer level carries a database error, the inner optional is
  // empty when no row has this id.
  if (!*row) {
    TRACE_FAILURE(kTarget, "API key not found with ID: {}", id);
    return tl::unexpected(RespError(http::status::not_found, "API key not found. API key not found"));
  }
  // Reads the row again and compares its user_id with the caller's; a row that vanished since the
  // lookup above comes back as 403 here.
  if (auto check = types::check_api_key_permissions(db, caller.user_id, id); !check)
    return tl::unexpected(check.error());
  TRACE_DEBUG(kTarget, "Deleting API key with ID: {}", id);
  seaorm_db::pg::Params p;
  // Only a query error is tested, not the number of rows removed, so a key that disappears after
  // the checks still gets the success reply.
  if (auto r = db.query("DELETE FROM api_keys WHERE id = " + p.add(id), p); !r) {
    TRACE_FAILURE(kTarget, "Failed to delete API key with ID {}: {}", id, r.error().display());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + r.error().display()));
  }
  TRACE_INFO(kTarget, "Successfully deleted API key with ID: {}", id);
  return response::success(nullptr, "API key deleted successfully");
}

asio::awaitable<Response> delete_api_key_by_id(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto id = request::path::i64_param(ctx, "api_key_id");
  if (!id) co_return std::move(id.error());
  // The job holds its own copies of the connection object, caller and id, so it does not reach
  // into the request context while it runs.
  auto work = [db = ctx.state->db, c = *caller, id = *id] { return delete_blocking(db, c, id); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/delete/{api_key_id}";
  op.methods = {http::verb::delete_};
  op.operation = {
      {"summary", "Delete an API key by ID"},
      {"description",
       "This endpoint deletes an API key with the specified ID. If the API key does not exist,\nit will return a "
       "`404 Not Found` status.\n\n# Arguments\n\n* `api_key_id` - The ID of the API key to delete\n\n# Returns\n\n"
       "A success response if the API key was deleted successfully"},
      {"operationId", "delete_api_key_by_id"},
      {"parameters", OpenApiJson::array({id_path_parameter("api_key_id", "API Key ID to delete")})},
      {"responses",
       {{"200", {{"description", "API key deleted successfully"}}}, {"404", {{"description", "API key not found"}}}}},
  };
  return {op, delete_api_key_by_id};
}

}  // namespace server::routers::api_keys::delete_
