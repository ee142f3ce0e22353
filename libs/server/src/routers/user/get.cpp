/*
 * Returns one user's record by id, to that user or to a system administrator. The coroutine reads
 * the id and the caller, and a blocking job checks the permission, loads the row and converts it
 * for the reply.
 */
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/path.hpp"
#include "server/routers/user/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::users::get {
namespace {

constexpr const char* kTarget = "server::routers::users::get";
using types::CreateUserResponse;

response::HandlerResult<CreateUserResponse> get_blocking(const seaorm_db::DatabaseConnection& db,
                                                         const AuthenticatedUser& caller, std::int64_t id) {
  TRACE_INFO(kTarget, "Get user by id: {}, auth_user_id: {}", id, caller.user_id);
  // Decided before the lookup, so a refused caller gets the same answer whether or not the id
  // exists. Caller 7 without the admin flag asking for user 8 gets 403 and no query is made.
  if (!caller.system_admin && caller.user_id != id) {
    return tl::unexpected(RespError(http::status::forbidden, "Insufficient permission"));
  }
  TRACE_DEBUG(kTarget, "Querying database for user with ID: {}", id);
  // A failed query ends as 500 and an empty inner optional as 404; only after both tests may the
  // row be dereferenced twice.
  auto row = find_user(db, id);
  if (!row) {
    TRACE_FAILURE(kTarget, "Database error while retrieving user {}: {}", id, row.error());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + row.error()));
  }
  if (!*row) {
    TRACE_WARN(kTarget, "User not found with ID: {}", id);
    return tl::unexpected(RespError(http::status::not_found, "User not found. " + std::to_string(id)));
  }
  // The name is optional in the row, so it is tested before being read. JSON quoting keeps a user
  // named None distinct from a missing name.
  TRACE_DEBUG(kTarget, "Found user with ID {}: {}", id,
              (*row)->name ? "Some(" + nlohmann::json(*(*row)->name).dump() + ")" : std::string("None"));
  auto reply = CreateUserResponse::from_model(**row);
  TRACE_INFO(kTarget, "Successfully retrieved user {}", id);
  return response::success(std::move(reply), "User retrieved successfully");
}

asio::awaitable<Response> get_user_by_id(RequestContext& ctx) {
  auto id = request::path::i64_param(ctx, "user_id");
  if (!id) co_return std::move(id.error());
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  // Captures copies, so the job does not depend on the request context while it runs on the pool.
  auto work = [db = ctx.state->db, c = *caller, id = *id] { return get_blocking(db, c, id); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  // The placeholder must keep the name that `get_user_by_id` asks `i64_param` for.
  op.path = "/info/{user_id}";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "Get a user by their ID"},
      {"description", "# Arguments\n* `id` - The ID of the user to retrieve\n\n# Returns\nThe user details if found"},
      {"operationId", "get_user_by_id"},
      {"parameters", OpenApiJson::array({id_path_parameter("user_id", "User ID to retrieve")})},
      {"responses", {{"200", ok_response("CreateUserResponse")}, {"404", {{"description", "User not found"}}}}},
  };
  op.schemas = {{"CreateUserResponse", CreateUserResponse::schema()}};
  return {op, get_user_by_id};
}

}  // namespace server::routers::users::get
