/*
 * Deletes a batch of documents in three stages: vectors in Qdrant, then database rows, then stored
 * files. The handler reads the caller and a strict JSON body and passes both to delete_blocking on
 * the blocking pool. All ids must pass the permission check and parse as numbers before the first
 * stage starts. The stages share no transaction, so their order decides what remains after a
 * failure: the rows outlive the vectors, and a repeated request can pick up from them.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "conf/value_parsers.hpp"
#include "documents.hpp"
#include "pipeline_job/deletion_tail.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/ids.hpp"
#include "tracing/tracing.hpp"
#include "utils/debug_text.hpp"
#include "vector_db/qdrant.hpp"

namespace server::routers::knowledge_documents::delete_ {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::delete";
namespace sj = utils::strict_json;

struct DeleteDocumentRequest {
  std::vector<std::string> ids;

  // Passed to strict_body as the function that turns parsed JSON into this type. The ids stay text
  // here because the permission check takes text; delete_blocking converts them later.
  static sj::Result<DeleteDocumentRequest> read(const sj::Value& value) {
    auto ids = request::ids::read_id_texts(value, "DeleteDocumentRequest");
    if (!ids) return tl::unexpected(ids.error());
    return DeleteDocumentRequest{std::move(*ids)};
  }
};

response::HandlerResult<nlohmann::ordered_json> delete_blocking(const seaorm_db::DatabaseConnection& db,
                                                                const AuthenticatedUser& user,
                                                                const DeleteDocumentRequest& request) {
  std::vector<std::string> quoted;
  // Each id is quoted for the log, so an empty or oddly spaced id stays visible. This runs before
  // the empty check, so an empty request is logged too, as [].
  for (const auto& id : request.ids) quoted.push_back(utils::debug_text::quote(id));
  TRACE_INFO(kTarget, "[delete_documents] Starting document deletion. user_id: {}, doc_ids: [{}]", user.user_id,
             fmt::join(quoted, ", "));
  if (request.ids.empty()) {
    TRACE_FAILURE(kTarget, "[delete_documents] Empty document IDs list provided");
    return tl::unexpected(RespError(http::status::bad_request, "Ids is empty"));
  }
  TRACE_DEBUG(kTarget, "[delete_documents] Checking document permissions");
  // One level comes back for the whole list, and anything short of ReadWrite refuses the whole
  // batch. There is no partial deletion of the permitted ids.
  auto permission = check_document_permission(db, user, request.ids);
  if (!permission) return tl::unexpected(permission.error());
  if (*permission != Permission::ReadWrite) {
    TRACE_FAILURE(kTarget, "[delete_documents] Permission denied. user_id: {}, permission: {}", user.user_id,
                  constant::debug_text(*permission));
    return tl::unexpected(response::permission_denied());
  }
  std::vector<std::int64_t> ids;
  // All ids are converted before anything is removed: for ["12", "x"] the answer is 400 and
  // document 12 is left untouched.
  for (const auto& text : request.ids) {
    auto id = conf::parse::signed_number(text);
    if (!id) return tl::unexpected(RespError(http::status::bad_request, "Invalid document id: " + id.error()));
    ids.push_back(*id);
  }
  TRACE_DEBUG(kTarget, "[delete_documents] Parsed document IDs: [{}]", fmt::join(ids, ", "));
  TRACE_DEBUG(kTarget, "[delete_documents] Getting database connection");

  // Points go first, and only for rows that exist: a failure then leaves every row.
  seaorm_db::pg::Params p;
  // The ids are bound as a single array parameter, and the same p serves the DELETE further down,
  // so both statements work on the same ids. ANY matches a row once however often its id is
  // listed: ["5", "5"] deletes one row and reports 1.
  p.bind(ids);
  auto rows = db.query("SELECT id, knowledge_base_id FROM knowledge_documents WHERE id = ANY($1::bigint[])", p);
  if (!rows) {
    return tl::unexpected(RespError::with_context(http::status::internal_server_error,
                                                  "Failed to delete knowledge documents from database",
                                                  rows.error().display()));
  }
  // Each key pairs the document id with its knowledge base, which the request does not carry,
  // hence the SELECT above. An id without a row adds no key.
  std::vector<vector_db::QdrantVectorDB::DocumentKey> found;
  for (int i = 0; i < rows->rows(); ++i) {
    auto id = rows->row(i).get<std::int64_t>("id");
    auto kb = rows->row(i).get<std::int64_t>("knowledge_base_id");
    if (id && kb) found.push_back({*id, *kb});
  }
  const std::string collection = conf::config()->qdrant_chunk_collection_name;
  TRACE_INFO(kTarget, "[delete_documents] Deleting document vectors from Qdrant collection: {}", collection);
  auto qdrant = vector_db::qdrant_instance();
  // If no Qdrant client is available, its error takes the place of the deletion result, so the
  // single test below covers both failures.
  auto points = qdrant ? (*qdrant)->delete_points_by_documents(collection, found) : tl::unexpected(qdrant.error());
  if (!points) {
    return tl::unexpected(RespError::with_context(
        http::status::internal_server_error, "Failed to delete document vectors from Qdrant", points.error().text()));
  }
  TRACE_INFO(kTarget, "[delete_documents] Successfully deleted vectors from Qdrant");
  TRACE_INFO(kTarget, "[delete_documents] Deleting documents from database");
  // RETURNING hands back the knowledge base and hash of each row as it disappears. After this
  // statement the table can no longer tell which stored files belonged to the documents. If it
  // fails, the vectors are already gone but the rows remain, so sending the request again finds
  // them and retries.
  auto deleted = db.query(
      "DELETE FROM knowledge_documents WHERE id = ANY($1::bigint[]) RETURNING knowledge_base_id, hash_md5", p);
  if (!deleted) {
    return tl::unexpected(RespError::with_context(http::status::internal_server_error,
                                                  "Failed to delete knowledge documents from database",
                                                  deleted.error().display()));
  }
  // Counts rows really deleted, not ids requested: with ids 5 and 9 where only 5 exists, the value
  // is 1.
  const std::uint64_t influence = static_cast<std::uint64_t>(deleted->rows());
  TRACE_INFO(kTarget, "[delete_documents] Successfully deleted {} documents from database", influence);
  // The files go once the deletion has committed: a deletion that fails keeps them for
  // its rows, and an upload of the same bytes meanwhile keeps what it stores anew.
  pipeline_job::finish_deletion(db, {pipeline_job::stored_files::deleted_documents(*deleted), {}}, kTarget);
  TRACE_INFO(kTarget, "[delete_documents] Document deletion completed successfully. Deleted {} documents", influence);
  // The answer rests on the row count alone; nothing returned by the file cleanup is looked at
  // here.
  return response::success(nlohmann::ordered_json{{"influence", influence}},
                           "Selected knowledge documents deleted successfully");
}

// The caller is resolved before the body is read, so a request that fails both ways gets the
// caller's error.
asio::awaitable<Response> delete_knowledge_document_by_ids(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto body = request::extractor::strict_body(ctx, &DeleteDocumentRequest::read);
  if (!body) co_return std::move(body.error());
  const seaorm_db::DatabaseConnection db = ctx.state->db;
  const AuthenticatedUser caller = *user;
  // The parsed body is moved into the coroutine frame, where it stays while the pool works on it
  // through the lambda's reference.
  const DeleteDocumentRequest request = std::move(*body);
  auto work = [&db, &caller, &request] { return delete_blocking(db, caller, request); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

// delete is a C++ keyword, hence the trailing underscore in both the verb and the namespace. The
// ids travel in a JSON body, not in the path.
Route route() {
  Operation op;
  op.path = "/delete_batch";
  op.methods = {http::verb::delete_};
  op.operation = {
      {"summary", "Delete multiple knowledge documents by their IDs"},
      {"description",
       "This endpoint accepts a list of document IDs and marks them as inactive (soft delete).\nCan be "
       "used to delete a single document by providing just one ID."},
      {"operationId", "delete_knowledge_document_by_ids"},
      {"requestBody",
       {{"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/DeleteDocumentRequest"}}}}}}}}},
      {"responses",
       {{"200",
         {{"description", ""},
          {"content",
           {{"application/json", {{"schema", {{"$ref", "#/components/schemas/DeleteDocumentResponse"}}}}}}}}}}},
  };
  // Both names are referenced by the operation above, so they must keep the same spelling as the
  // references.
  op.schemas = {
      {"DeleteDocumentRequest",
       {{"type", "object"},
        {"description", "Request payload for deleting documents"},
        {"required", OpenApiJson::array({"ids"})},
        {"properties",
         {{"ids",
           {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "List of document IDs to delete"}}}}}}},
      {"DeleteDocumentResponse",
       {{"type", "object"},
        {"required", OpenApiJson::array({"influence"})},
        {"properties", {{"influence", {{"type", "integer"}, {"format", "int64"}}}}}}}};
  return {op, delete_knowledge_document_by_ids};
}

}  // namespace server::routers::knowledge_documents::delete_
