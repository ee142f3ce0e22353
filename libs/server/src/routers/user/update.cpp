/*
 * Lets a logged-in user rename their own account through PUT `/update/{user_id}`. `update_user`
 * resolves the caller, the path id and the body in that order, stopping at the first failure, then
 * runs `update_blocking` on the blocking pool with copies of what it needs. That function checks
 * ownership and the new name, writes the row and reads it again through `find_user` for the reply.
 * Its lookups and the write are separate database calls, not one transaction.
 */
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "seaorm_db/query/users.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/path.hpp"
#include "server/routers/user/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::users::update {
namespace {

constexpr const char* kTarget = "server::routers::users::update";
using types::CreateUserResponse;
using types::UpdateUserRequest;

response::HandlerResult<CreateUserResponse> update_blocking(const seaorm_db::DatabaseConnection& db,
                                                            const AuthenticatedUser& caller, std::int64_t id,
                                                            const UpdateUserRequest& body) {
  // Even an administrator renames only their own account.
  if (caller.user_id != id) return tl::unexpected(RespError(http::status::forbidden, "Insufficient permissions"));
  TRACE_INFO(kTarget, "Starting user update process for user ID: {}", id);
  // An absent name passes, since it means no change; a name that is present but blank is refused.
  if (body.name && types::is_blank(*body.name)) {
    TRACE_FAILURE(kTarget, "Validation failed for update request");
    return tl::unexpected(
        RespError(http::status::internal_server_error, "Validation error: name cannot be empty [{}]"));
  }
  TRACE_DEBUG(kTarget, "Checking if user exists with ID: {}", id);
  auto row = find_user(db, id);
  if (!row) {
    TRACE_FAILURE(kTarget, "Failed to find user with ID {}: {}", id, row.error());
    return tl::unexpected(RespError(http::status::internal_server_error, "User not found. " + row.error()));
  }
  if (!*row) return tl::unexpected(RespError(http::status::internal_server_error, "User not found. Not Found"));
  // The first `*` opens the query result and the second the optional row, both tested above.
  // `current` refers into `row`, so `row` must stay alive and unmoved while it is used.
  const auto& current = **row;
  // The lookup is skipped when the name stays the same. Otherwise a user "alice" sending "alice"
  // would find their own row and get a 409. If the stored name is null, any name sent counts as
  // different.
  if (body.name && body.name != current.name) {
    TRACE_DEBUG(kTarget, "Checking if new username '{}' already exists", *body.name);
    auto taken = seaorm_db::query::users::UserQuery::select_by_name(db, *body.name);
    if (!taken) {
      TRACE_FAILURE(kTarget, "Database error while checking username existence: {}", taken.error().display());
      return tl::unexpected(
          RespError(http::status::internal_server_error, "Database error. " + taken.error().display()));
    }
    if (*taken) {
      TRACE_WARN(kTarget, "Username '{}' already exists", *body.name);
      return tl::unexpected(RespError(http::status::conflict, "Username duplicate error. " + *body.name));
    }
  }
  // Without a new name the old one is written back, so the statement still runs and still moves
  // `updated_at`.
  const std::string name = body.name ? *body.name : current.name.value_or("");
  TRACE_DEBUG(kTarget, "Updating user {} with name: {}", id, name);
  seaorm_db::pg::Params p;
  // Each value goes into `p`, and the text that `add` returns stands in its place in the SQL,
  // which keeps values and placeholders paired. `system_admin` is written back as it was read, so
  // this route does not let the body change it.
  const std::string sql = "UPDATE users SET name = " + p.add(name) + ", system_admin = " + p.add(current.system_admin) +
                          ", updated_at = CURRENT_TIMESTAMP WHERE id = " + p.add(id);
  if (auto r = db.query(sql, p); !r) {
    TRACE_FAILURE(kTarget, "Failed to update user {}: {}", id, r.error().display());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + r.error().display()));
  }
  // `updated_at` is set by the database's own clock, so the row is read again instead of being
  // patched in memory. The row may have disappeared since the update, which is why an empty result
  // is handled separately below.
  auto after = find_user(db, id);
  if (!after) {
    TRACE_FAILURE(kTarget, "Failed to retrieve updated user data: {}", after.error());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + after.error()));
  }
  if (!*after)
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. Updated User Not Found"));
  TRACE_INFO(kTarget, "Successfully updated user {}", id);
  return response::success(CreateUserResponse::from_model(**after), "User updated successfully");
}

asio::awaitable<Response> update_user(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  // The parameter name must match the placeholder in `op.path`.
  auto id = request::path::i64_param(ctx, "user_id");
  if (!id) co_return std::move(id.error());
  auto body = request::extractor::plain_strict_body<UpdateUserRequest>(ctx, types::read_update_user_request);
  if (!body) co_return std::move(body.error());
  // The values are copied or moved into the closure, so the work on the pool holds no reference
  // into `ctx`. Only the database handle is taken from the state, as nothing else in it is needed.
  auto work = [db = ctx.state->db, c = *caller, id = *id, b = std::move(*body)] {
    return update_blocking(db, c, id, b);
  };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/update/{user_id}";
  op.methods = {http::verb::put};
  op.operation = {
      {"summary", "Update a user by their ID"},
      {"description",
       "# Arguments\n* `id` - The ID of the user to update\n* `request` - The update user request containing fields to "
       "update\n\n# Returns\nThe updated user details"},
      {"operationId", "update_user"},
      {"parameters", OpenApiJson::array({id_path_parameter("user_id", "User ID to update")})},
      {"requestBody", {{"content", json_content("UpdateUserRequest")}, {"required", true}}},
      {"responses", {{"200", ok_response("CreateUserResponse")}, {"404", {{"description", "User not found"}}}}},
  };
  // These keys must match the schema names used for the request body and the 200 response above.
  op.schemas = {{"UpdateUserRequest", types::update_user_request_schema()},
                {"CreateUserResponse", CreateUserResponse::schema()}};
  return {op, update_user};
}

}  // namespace server::routers::users::update
