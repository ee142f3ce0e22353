/*
 * Answers with a single knowledge base, looked up by the id in the path, to its creator or an
 * administrator. The handler reads the caller and the id, runs the lookup on the blocking pool and
 * converts the outcome to a response. The lookup checks the id, the row and the right to read it
 * in that order, and only then builds the reply. The log lines along the way carry the user and
 * the base id, so one request can be followed from start to end.
 */
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/knowledge_base.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/path.hpp"
#include "server/routers/knowledge_base/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_bases::get {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_bases::get";

using Bases = seaorm_db::entities::knowledge_base::Ops;
using types::CreateKnowledgeBaseResponse;

// Waits on the database and so must be called through blocking::run. Every way out is a
// HandlerResult: an error with its status, or the reply with a message.
response::HandlerResult<CreateKnowledgeBaseResponse> read_blocking(const seaorm_db::DatabaseConnection& db,
                                                                   const AuthenticatedUser& user, std::int64_t id) {
  TRACE_INFO(kTarget, "Getting knowledge base by ID user_id={} knowledge_base_id={}", user.user_id, id);
  // Zero and negative ids are refused with 400 before any query is made; an id such as 7 with no
  // row goes on to the 404 below.
  if (id <= 0) return tl::unexpected(RespError(http::status::bad_request, "Invalid knowledge base ID"));
  TRACE_DEBUG(kTarget, "Querying knowledge base from database user_id={} knowledge_base_id={}", user.user_id, id);
  seaorm_db::pg::Params p;
  auto rows = Bases::select(db, "id = " + p.add(id), p);
  if (!rows) {
    TRACE_FAILURE(kTarget, "Failed to fetch knowledge base from database user_id={} knowledge_base_id={} error={}",
                  user.user_id, id, rows.error().display());
    // A failed query is a 500 and stays distinct from a query that worked but found no row.
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error. " + rows.error().display()));
  }
  // Guards the front() below, which needs at least one row.
  if (rows->empty()) {
    TRACE_WARN(kTarget, "Knowledge base not found user_id={} knowledge_base_id={}", user.user_id, id);
    return tl::unexpected(RespError(http::status::not_found, "Knowledge base not found. " + std::to_string(id)));
  }
  const auto& row = rows->front();
  // The creator is known only from the row, so this check can't come before the query. An
  // administrator may read any base.
  if (!user.system_admin && row.created_by_user_id != user.user_id) {
    TRACE_WARN(kTarget, "User attempted to access knowledge base without permission user_id={} knowledge_base_id={}",
               user.user_id, id);
    return tl::unexpected(RespError(http::status::forbidden, "Insufficient permissions"));
  }
  TRACE_DEBUG(kTarget, "Successfully retrieved knowledge base user_id={} knowledge_base_id={}", user.user_id, id);
  // Built while rows is still alive, because row is a reference into it.
  auto reply = CreateKnowledgeBaseResponse::from_model(row);
  TRACE_INFO(kTarget, "Successfully returned knowledge base response user_id={} knowledge_base_id={}", user.user_id,
             id);
  return response::success(std::move(reply), "Knowledge base retrieved successfully");
}

// The caller is settled before the path is read, so a request that fails on both is answered for
// the caller.
asio::awaitable<Response> get_knowledge_base_by_id(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto id = request::path::i64_param(ctx, "knowledge_base_id");
  if (!id) co_return std::move(id.error());
  // User and id are copied into the closure, which then needs nothing from the request context
  // while it runs.
  auto work = [db = ctx.state->db, user = *user, id = *id] { return read_blocking(db, user, id); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  // The handler reads the path value by the name in braces; renaming it means changing the handler
  // and the parameter entry too.
  op.path = "/info/{knowledge_base_id}";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "Get a knowledge base by its ID"},
      {"description",
       "This endpoint retrieves a knowledge base by its ID.\n\n# Arguments\n\n* `knowledge_base_id` - The ID of the "
       "knowledge base to retrieve\n\n# Returns\n\nThe response contains the knowledge base information"},
      {"operationId", "get_knowledge_base_by_id"},
      {"parameters", OpenApiJson::array({{{"name", "knowledge_base_id"},
                                          {"in", "path"},
                                          {"description", "Knowledge base ID to retrieve"},
                                          {"required", true},
                                          {"schema", {{"type", "integer"}, {"format", "int64"}}}}})},
      {"responses",
       {{"200", {{"description", ""}, {"content", json_content("CreateKnowledgeBaseResponse")}}},
        {"404", {{"description", "Knowledge base not found"}}}}},
  };
  // The reply's schema is registered under the name json_content uses above, along with the
  // purpose enum's schema.
  op.schemas = {{"CreateKnowledgeBaseResponse", CreateKnowledgeBaseResponse::schema()},
                {"DocumentPurpose", types::document_purpose_schema()}};
  return {op, get_knowledge_base_by_id};
}

}  // namespace server::routers::knowledge_bases::get
