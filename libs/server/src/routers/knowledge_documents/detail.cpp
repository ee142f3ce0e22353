/*
 * Returns the stored details of one document as JSON. The route's handler takes the id from the
 * path as text and runs details on the blocking pool, where permission is checked before the id is
 * parsed and the row is loaded. Errors come back as values and are turned into responses by the
 * handler.
 */
#include "blocking/pool.hpp"
#include "documents.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/ids.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_documents::detail {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::detail";
using seaorm_db::query::knowledge::documents::DocumentsQuery;

asio::awaitable<Response> get_knowledge_document_details_by_id(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  // Relies on the route's path declaring {id}. The string is copied into the coroutine frame
  // because the lambda below holds only a reference to it.
  const std::string id = *ctx.param("id");
  const seaorm_db::DatabaseConnection db = ctx.state->db;
  const AuthenticatedUser caller = *user;
  auto work = [&db, &caller, &id] { return details(db, caller, id); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

// Sits outside the unnamed namespace, so code in other source files can call it too. It queries
// synchronously, so a caller on the event loop has to hand it to the blocking pool as the handler
// does.
response::HandlerResult<nlohmann::ordered_json> details(const seaorm_db::DatabaseConnection& db,
                                                        const AuthenticatedUser& user, const std::string& id_text) {
  TRACE_INFO(kTarget, "[get_document_details] Starting document details retrieval. user_id: {}, doc_id: {}",
             user.user_id, id_text);
  TRACE_DEBUG(kTarget, "[get_document_details] Checking document permissions");
  auto permission = check_document_permission(db, user, {id_text});
  if (!permission) return tl::unexpected(permission.error());
  if (*permission == Permission::None) {
    TRACE_FAILURE(kTarget, "[get_document_details] Permission denied. user_id: {}, doc_id: {}", user.user_id, id_text);
    return tl::unexpected(response::permission_denied());
  }
  TRACE_DEBUG(kTarget, "[get_document_details] Fetching document details from database");
  // The error is already a RespError, so it is returned without choosing a status here.
  auto id = server::request::ids::id_from_text(id_text);
  if (!id) return tl::unexpected(id.error());
  auto found = DocumentsQuery::select_details_by_ids(db, {*id});
  // A failed query and an empty result carry the same message but differ in status: 500 with the
  // database error as context, or 404.
  if (!found) {
    return tl::unexpected(RespError::with_context(http::status::internal_server_error, "Knowledge document not found.",
                                                  found.error().display()));
  }
  if (found->empty()) return tl::unexpected(RespError(http::status::not_found, "Knowledge document not found."));
  TRACE_INFO(kTarget, "[get_document_details] Successfully retrieved document details. doc_id: {}", *id);
  // The query takes a list of ids but only one was passed, so the first row is the requested
  // document. The emptiness test above is what makes front() valid.
  return response::success(found->front().to_json(), "Knowledge document details retrieved successfully.");
}

// The 200 response is documented without a body schema, so this operation registers no schemas.
Route route() {
  Operation op;
  op.path = "/info/{id}";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary",
       "Converts database model to API response model\nMaps fields from SelectDocumentDetailById to "
       "DocumentDetail\nRetrieves detailed information about a knowledge document by its ID."},
      {"description",
       "# Arguments\n* `knowledge_document_id` - The unique identifier of the document to retrieve\n\n# "
       "Returns\n* Success response containing DocumentDetail and success message\n* Error if document "
       "not found or other database errors occur"},
      {"operationId", "get_knowledge_document_details_by_id"},
      {"parameters",
       OpenApiJson::array({{{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}})},
      {"responses", {{"200", {{"description", ""}}}}},
  };
  return {op, get_knowledge_document_details_by_id};
}

}  // namespace server::routers::knowledge_documents::detail
