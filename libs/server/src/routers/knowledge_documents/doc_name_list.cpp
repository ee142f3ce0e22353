/*
 * Answers GET "/name/list" with the titles of the documents the caller may read. The handler
 * resolves the caller first, then passes names_blocking to blocking::run and stays suspended until
 * it finishes. Inside, the permission query yields the readable set and the title query takes that
 * set as its input, so the order is fixed. A failure of either query becomes a 500.
 */
#include "blocking/pool.hpp"
#include "documents.hpp"
#include "seaorm_db/query/knowledge/document_list.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_documents::doc_name_list {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::doc_name_list";
using seaorm_db::query::knowledge::document_list::DocumentListQuery;
using seaorm_db::query::permission::PermissionQuery;

response::HandlerResult<std::vector<std::string>> names_blocking(const seaorm_db::DatabaseConnection& db,
                                                                 const AuthenticatedUser& user) {
  auto readable = PermissionQuery::readable_documents(db, access_caller(user));
  if (!readable) return tl::unexpected(RespError(http::status::internal_server_error, readable.error().display()));
  auto titles = DocumentListQuery::titles(db, *readable);
  if (!titles) {
    TRACE_FAILURE(kTarget, "Failed to fetch document names: {}", titles.error().display());
    return tl::unexpected(
        RespError(http::status::internal_server_error, "Failed to fetch document names. " + titles.error().display()));
  }
  // The count is logged before the titles are moved into the reply; after the move the vector's
  // size could no longer be relied on.
  TRACE_INFO(kTarget, "found {} document name", titles->size());
  return response::success(std::move(*titles), "Get Document List Successfully");
}

asio::awaitable<Response> get_document_name_list(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  // The error side already holds the reply to send, so it is returned as it is and no database
  // work starts.
  if (!user) co_return std::move(user.error());
  const seaorm_db::DatabaseConnection db = ctx.state->db;
  const AuthenticatedUser caller = *user;
  // The lambda holds references to db and caller. Both are locals of this coroutine, whose frame
  // stays alive across the co_await, so the references remain valid while the work runs elsewhere.
  auto work = [&db, &caller] { return names_blocking(db, caller); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/name/list";
  op.methods = {http::verb::get};
  op.operation = {
      {"operationId", "get_document_name_list"},
      {"responses",
       {{"200",
         {{"description", ""},
          {"content", {{"application/json", {{"schema", {{"type", "array"}, {"items", {{"type", "string"}}}}}}}}}}}}},
  };
  return {op, get_document_name_list};
}

}  // namespace server::routers::knowledge_documents::doc_name_list
