/*
 * Answers the user list request with a page that holds at most one entry, the caller's own. The
 * coroutine reads the paging values and the caller, and the blocking job looks up that single row
 * and wraps it in the usual list shape. The paging values do not affect which row is returned.
 */
#include <algorithm>

#include "blocking/pool.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/pagination.hpp"
#include "server/request/extractor.hpp"
#include "server/request/query.hpp"
#include "server/routers/user/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::users::list {
namespace {

constexpr const char* kTarget = "server::routers::users::list";
using types::CreateUserResponse;

struct ListUsersResponse {
  std::vector<CreateUserResponse> users;
  response::pagination::Pagination pagination;
};

// Found by the JSON library through argument-dependent lookup, so it has to stay in the same
// namespace as the struct. The ordered type keeps "users" ahead of "pagination" in the output.
void to_json(nlohmann::ordered_json& j, const ListUsersResponse& r) {
  j = nlohmann::ordered_json::object();
  j["users"] = r.users;
  j["pagination"] = r.pagination;
}

// The admin flag is only logged here; it does not widen the result.
response::HandlerResult<ListUsersResponse> list_blocking(const seaorm_db::DatabaseConnection& db,
                                                         const AuthenticatedUser& caller, std::int32_t page,
                                                         std::int32_t page_size) {
  TRACE_INFO(kTarget, "list users request page: {}, page_size: {}, auth_user_id: {}, system_admin: {}", page, page_size,
             caller.user_id, caller.system_admin);
  TRACE_DEBUG(kTarget, "Querying database for users with pagination - page: {}, page_size: {}", page, page_size);
  // Each caller sees its own record only; the page values are echoed.
  auto row = find_user(db, caller.user_id);
  if (!row) {
    TRACE_FAILURE(kTarget, "Failed to retrieve users from database: {}", row.error());
    return tl::unexpected(RespError(http::status::internal_server_error, "List users error. " + row.error()));
  }
  ListUsersResponse reply;
  // A missing row is not an error: the reply is then a success with an empty list.
  if (*row) reply.users.push_back(CreateUserResponse::from_model(**row));
  TRACE_DEBUG(kTarget, "Found {} users, mapping to response format", reply.users.size());
  // Filled by position: page, page size, number of entries returned, and a constant 1. A request
  // for page 3 with size 20 gives 3, 20, 1, 1 and still carries the caller's record; without a row
  // the third value is 0.
  reply.pagination = {page, page_size, static_cast<std::int64_t>(reply.users.size()), 1};
  return response::success(std::move(reply), "Users retrieved successfully");
}

asio::awaitable<Response> list_users(RequestContext& ctx) {
  // Paging is read before the caller, so a bad query string is reported first even when the caller
  // is missing too.
  auto query = request::query::QueryString::read(ctx, {"page", "page_size"});
  if (!query) co_return std::move(query.error());
  auto paging = query->raised_page();
  if (!paging) co_return std::move(paging.error());
  // Unpacked into local copies, which the job below captures by value. Capturing structured
  // bindings in a lambda needs C++20.
  auto [p, size] = *paging;
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto work = [db = ctx.state->db, c = *caller, p, size] { return list_blocking(db, c, p, size); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/list";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "List all users with pagination"},
      {"description",
       "This endpoint returns a paginated list of users. The response includes\nthe total number of users, current "
       "page number, and number of items per page.\n\n# Arguments\n\n* `query` - Query parameters for pagination\n\n"
       "# Returns\n\nA paginated list of users"},
      {"operationId", "list_users"},
      {"parameters", OpenApiJson::array(
                         {query_parameter("page", "Page number for pagination (default: 1)", "integer", "int32"),
                          query_parameter("page_size", "Number of items per page (default: 20)", "integer", "int32")})},
      {"responses", {{"200", ok_response("ListUsersResponse")}}},
  };
  // The list schema points to the other two by name through `$ref`, so all three are registered
  // together. Renaming a key here means changing its reference as well.
  op.schemas = {
      {"ListUsersResponse",
       {{"type", "object"},
        {"description", "Response payload for listing users"},
        {"required", {"users", "pagination"}},
        {"properties",
         {{"users",
           {{"type", "array"},
            {"items", {{"$ref", "#/components/schemas/CreateUserResponse"}}},
            {"description", "List of users"}}},
          {"pagination", {{"$ref", "#/components/schemas/Pagination"}, {"description", "Pagination information"}}}}}}},
      {"CreateUserResponse", CreateUserResponse::schema()},
      {"Pagination", response::pagination::pagination_schema()}};
  return {op, list_users};
}

}  // namespace server::routers::users::list
