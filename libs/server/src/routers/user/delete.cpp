#include "../cascade_delete.hpp"
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/path.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::users::delete_ {
namespace {

constexpr const char* kTarget = "server::routers::users::delete";

response::HandlerResult<std::nullptr_t> delete_blocking(const seaorm_db::DatabaseConnection& db,
                                                        const AuthenticatedUser& caller, std::int64_t id) {
  TRACE_INFO(kTarget, "Delete user by id: {}, auth_user_id: {}", id, caller.user_id);
  if (!caller.system_admin && caller.user_id != id) {
    return tl::unexpected(RespError(http::status::forbidden, "Insufficient permissions"));
  }
  TRACE_DEBUG(kTarget, "Checking if user exists with ID: {}", id);
  auto row = find_user(db, id);
  if (!row) {
    TRACE_FAILURE(kTarget, "Failed to find user with ID {}: {}", id, row.error());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + row.error()));
  }
  if (!*row) {
    TRACE_WARN(kTarget, "User not found with ID: {}", id);
    return tl::unexpected(RespError(http::status::not_found, "User not found. " + std::to_string(id)));
  }
  TRACE_DEBUG(kTarget, "Deleting user with ID: {}", id);
  // The teams the user made go first, with all they hold (whoever made it), then the
  // user's indexing records: a single delete of the row meets the schema's restricting
  // references to the user before its cascades have reached them. What the user made in
  // other users' teams still refers to the row, and the database refuses the deletion.
  if (auto r = delete_with_points(db,
                                  "SELECT id FROM knowledge_base WHERE team_id IN (SELECT id FROM teams WHERE "
                                  "created_by_user_id = $1) OR created_by_user_id = $1",
                                  {"DELETE FROM teams WHERE created_by_user_id = $1",
                                   "DELETE FROM vector_info WHERE created_by_user_id = $1",
                                   "DELETE FROM users WHERE id = $1"},
                                  id);
      !r) {
    TRACE_FAILURE(kTarget, "Failed to delete user {}: {}", id, r.error());
    // The database's own text stays in the log: it names tables, constraints and rows.
    if (r.error().find("foreign key") != std::string::npos)
      return tl::unexpected(RespError(http::status::conflict,
                                      "The user still owns knowledge bases, documents, chats, notes or outlines in "
                                      "teams of other users."));
    return tl::unexpected(
        RespError(http::status::internal_server_error, "Database error. The user could not be deleted."));
  }
  TRACE_INFO(kTarget, "Successfully deleted user {}", id);
  return response::success(nullptr, "User deleted successfully");
}

asio::awaitable<Response> delete_user(RequestContext& ctx) {
  auto id = request::path::i64_param(ctx, "user_id");
  if (!id) co_return std::move(id.error());
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto work = [db = ctx.state->db, c = *caller, id = *id] { return delete_blocking(db, c, id); };
  auto result = co_await blocking::run(work);
  // A turn still running for the deleted user would go on calling the models and then
  // fail to store its answer.
  if (result) co_await ctx.state->chat_manager.cancel_user_tasks(*id);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/delete/{user_id}";
  op.methods = {http::verb::delete_};
  op.operation = {
      {"summary", "Delete a user by ID"},
      {"description",
       "This endpoint deletes a user with the specified ID. If the user does not exist,\nit will return a `404 Not "
       "Found` status.\n\n# Arguments\n\n* `user_id` - The ID of the user to delete\n\n# Returns\n\nA success "
       "response if the user was deleted successfully"},
      {"operationId", "delete_user"},
      {"parameters", OpenApiJson::array({id_path_parameter("user_id", "User ID to delete")})},
      {"responses",
       {{"200", {{"description", "User deleted successfully"}}}, {"404", {{"description", "User not found"}}}}},
  };
  return {op, delete_user};
}

}  // namespace server::routers::users::delete_
