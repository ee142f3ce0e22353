/*
 * Deletes one knowledge base together with those below it, for an administrator or the user who
 * created it. The handler settles the caller and the path id first, then hands the database work
 * to the blocking pool and turns its outcome into a response. That work runs in a fixed order:
 * find the row, check the right to delete, collect the tree of ids, delete the tree. Each step
 * returns at its first failure, so nothing is deleted before the earlier checks have passed.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "blocking/pool.hpp"
#include "pipeline_job/task/delete_bases.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/knowledge_base.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/path.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_bases::delete_ {
namespace {

// Log target of this route, also handed to the shared delete step.
constexpr const char* kTarget = "server::routers::knowledge_bases::delete";

using Bases = seaorm_db::entities::knowledge_base::Ops;
using Outcome = response::HandlerResult<std::optional<int>>;

// Database failures after the permission check share this form: status 500 and the driver's or
// task's text behind a fixed prefix.
RespError database_error(const std::string& text) {
  return RespError(http::status::internal_server_error, "Database error. " + text);
}

// Waits on the database, so it belongs on the blocking pool and not in the coroutine itself. It
// takes plain arguments and no request context, which lets it run apart from the handler.
Outcome delete_blocking(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user, std::int64_t id) {
  TRACE_INFO(kTarget, "Deleting knowledge base with ID: {}", id);
  TRACE_DEBUG(kTarget, "Checking if knowledge base exists");
  seaorm_db::pg::Params p;
  auto rows = Bases::select(db, "id = " + p.add(id), p);
  if (!rows) {
    TRACE_FAILURE(kTarget, "Knowledge base not found with ID {}: {}", id, rows.error().display());
    return tl::unexpected(RespError(http::status::not_found, "Knowledge base not found. " + rows.error().display()));
  }
  // Has to come before the permission check, which reads front() and needs at least one row.
  if (rows->empty()) {
    TRACE_FAILURE(kTarget, "Knowledge base not found with ID {}", id);
    return tl::unexpected(RespError(http::status::not_found, "Knowledge base not found. " + std::to_string(id)));
  }
  // An administrator passes whoever created the base. Anyone else must be its creator, and is
  // refused before the tree is even looked up.
  if (!user.system_admin && rows->front().created_by_user_id != user.user_id) {
    TRACE_WARN(kTarget, "User {} attempted to delete knowledge base {} without permission", user.user_id, id);
    return tl::unexpected(RespError(http::status::forbidden, "Insufficient permissions"));
  }
  // The search starts from a list holding just this id. The list it returns is exactly what the
  // delete below is given.
  auto tree = pipeline_job::task::tree_of(db, {id});
  if (!tree) {
    TRACE_FAILURE(kTarget, "Failed to query knowledge bases below {}: {}", id, tree.error().text);
    return tl::unexpected(database_error(tree.error().text));
  }
  TRACE_INFO(kTarget, "Found {} knowledge bases to delete for knowledge base {}: [{}]", tree->size(), id,
             fmt::join(*tree, ", "));
  if (auto deleted = pipeline_job::task::delete_bases_and_points(db, *tree, kTarget); !deleted) {
    TRACE_FAILURE(kTarget, "Failed to delete knowledge base {}: {}", id, deleted.error().text);
    return tl::unexpected(database_error(deleted.error().text));
  }
  TRACE_INFO(kTarget, "Successfully deleted knowledge base {}", id);
  // There is nothing to return but the message, so the data part is an empty optional; int only
  // gives the template a type.
  return response::success(std::optional<int>(), "Knowledge base deleted successfully");
}

// Errors from the extractor and the path reader are already full responses and are returned as
// they are. Only the outcome of delete_blocking goes through into_response, which takes success
// and error alike.
asio::awaitable<Response> delete_knowledge_base(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto id = request::path::i64_param(ctx, "knowledge_base_id");
  if (!id) co_return std::move(id.error());
  // The closure holds its own copies of the user, the id and the database handle, so it keeps no
  // reference to the request context.
  auto work = [db = ctx.state->db, user = *user, id = *id] { return delete_blocking(db, user, id); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  // The name in braces must be the one the handler passes to i64_param, and the parameter entry
  // below repeats it for the API document.
  op.path = "/delete/{knowledge_base_id}";
  op.methods = {http::verb::delete_};
  op.operation = {
      {"summary", "Delete a knowledge base by its ID"},
      {"description",
       "This endpoint deletes a knowledge base by its ID.\n\n# Arguments\n\n* `knowledge_base_id` - The ID of the "
       "knowledge base to delete\n\n# Returns\n\nThe response indicates the success of the deletion operation"},
      {"operationId", "delete_knowledge_base"},
      {"parameters", OpenApiJson::array({{{"name", "knowledge_base_id"},
                                          {"in", "path"},
                                          {"description", "Knowledge base ID to delete"},
                                          {"required", true},
                                          {"schema", {{"type", "integer"}, {"format", "int64"}}}}})},
      {"responses",
       {{"200", {{"description", "Knowledge base deleted successfully"}}},
        {"404", {{"description", "Knowledge base not found"}}}}},
  };
  return {op, delete_knowledge_base};
}

}  // namespace server::routers::knowledge_bases::delete_
