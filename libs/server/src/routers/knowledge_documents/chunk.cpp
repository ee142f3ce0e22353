/*
 * Serves two read endpoints: one chunk merged with fields of its document, and the chunks of one
 * document. Each route binds a thin handler that goes through by_path_id, which resolves the
 * caller, reads the numeric id from the path and runs the matching blocking function on the pool.
 * Both blocking functions reject ids below 1, load the document, ask may_read and only then hand
 * out chunk data. Failures travel back as RespError values, which by_path_id turns into HTTP
 * responses along with the successes.
 */
#include "seaorm_db/query/knowledge/chunk.hpp"
#include "blocking/pool.hpp"
#include "documents.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/path.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_documents::chunk {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::chunk";
using J = nlohmann::ordered_json;
using seaorm_db::query::knowledge::chunk::DocumentChunkQuery;
using seaorm_db::query::knowledge::documents::DocumentsQuery;
using Chunks = seaorm_db::entities::knowledge_chunks::Ops;
using DocumentModel = seaorm_db::entities::knowledge_documents::Model;

// Both blocking functions answer with this 400 when the id is 0 or negative, so a change to the
// text reaches both endpoints.
RespError invalid_chunk_id() { return RespError(http::status::bad_request, "Invalid chunk ID"); }

// Reading needs ReadOnly or better on the chunk's document.
tl::expected<void, RespError> may_read(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                       std::int64_t document_id) {
  // The check takes a list of ids as text, so the number goes back to a string: 42 is passed as
  // {"42"}. An error from the check itself is handed on unchanged, and None becomes the
  // permission-denied error.
  auto permission = check_document_permission(db, user, {std::to_string(document_id)});
  if (!permission) return tl::unexpected(permission.error());
  if (*permission == Permission::None) return tl::unexpected(response::permission_denied());
  return {};
}

// Flattens both records into one object: the chunk's keys come first, and each document field is
// added under the prefix document_, so the document's token count cannot overwrite the chunk's.
// ordered_json keeps insertion order, so the order of these assignments is the order in the
// response. A field added here also needs an entry in chunk_schemas.
J with_document(const seaorm_db::entities::knowledge_chunks::Model& c, const DocumentModel& d) {
  J j = Chunks::to_json(c);
  // operator[] inserts null for a key that is not there, so a missing and a null page_no both
  // become [], the array type the schema declares.
  if (j["page_no"].is_null()) j["page_no"] = J::array();
  j["created_at"] = c.created_at.utc().to_rfc3339();
  j["updated_at"] = c.updated_at.utc().to_rfc3339();
  j["document_title"] = d.title;
  // J() is JSON null, so the key stays in the response when the document has no value. Both
  // branches are spelled as J because the conditional operator needs a common type.
  j["document_source_path"] = d.source_path ? J(*d.source_path) : J();
  j["document_source_type"] = seaorm_db::entities::to_json_text(d.source_type);
  j["document_doc_type"] = seaorm_db::entities::to_json_text(d.doc_type);
  J purposes = J::array();
  for (auto p : d.purposes) purposes.push_back(seaorm_db::entities::to_json_text(p));
  j["document_purposes"] = std::move(purposes);
  j["document_status"] = seaorm_db::entities::to_json_text(d.status);
  j["document_status_message"] = d.status_message ? J(*d.status_message) : J();
  j["document_splitter_name"] = d.splitter_name;
  // The schema declares a plain integer here, so a missing value is sent as 0, and a client cannot
  // tell it from a stored 0. The overlap and the file size follow the same rule.
  j["document_chunk_size"] = d.chunk_size.value_or(0);
  j["document_token_count"] = d.token_count;
  j["document_chunk_overlap"] = d.chunk_overlap.value_or(0);
  j["document_file_size"] = d.file_size.value_or(0);
  j["document_hash_md5"] = d.hash_md5 ? J(*d.hash_md5) : J();
  // A document without tags gives [], not null, to match the string array in the schema.
  j["document_tags"] = d.tags ? J(*d.tags) : J::array();
  j["document_total_pages"] = d.total_pages ? J(*d.total_pages) : J();
  j["document_processed_at"] = d.processed_at ? J(d.processed_at->utc().to_rfc3339()) : J();
  j["document_knowledge_base_id"] = d.knowledge_base_id;
  return j;
}

// Queries the database synchronously, so it belongs on the blocking pool, where by_path_id runs
// it. The order of the checks decides the answer: 400 for a bad id, 500 for a failed query, 404
// for no such chunk, then the permission result.
response::HandlerResult<J> chunk_blocking(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                          std::int64_t chunk_id) {
  TRACE_INFO(kTarget, "Getting chunk and document information user_id={} chunk_id={}", user.user_id, chunk_id);
  if (chunk_id <= 0) {
    TRACE_WARN(kTarget, "Invalid chunk ID provided user_id={} chunk_id={}", user.user_id, chunk_id);
    return tl::unexpected(invalid_chunk_id());
  }
  TRACE_DEBUG(kTarget, "Querying chunk and document from database user_id={} chunk_id={}", user.user_id, chunk_id);
  auto found = DocumentsQuery::get_with_chunk_by_chunk_id(db, chunk_id);
  if (!found) {
    TRACE_FAILURE(kTarget, "Failed to fetch chunk from database user_id={} chunk_id={} error={}", user.user_id,
                  chunk_id, found.error().display());
    return tl::unexpected(RespError(http::status::internal_server_error, "Database error: " + found.error().display()));
  }
  // found is a result holding an optional: the test above covers a failed query, this one a query
  // that matched nothing. It has to come before the dereference below. The permission check needs
  // the document id, which is known only from this row, so a 404 is decided before a 403.
  if (!*found) return tl::unexpected(RespError(http::status::not_found, "knowledge documents and chunks not found"));
  const auto& document = (*found)->first;
  if (auto allowed = may_read(db, user, document.id); !allowed) return tl::unexpected(allowed.error());
  TRACE_INFO(kTarget, "Successfully retrieved chunk and document information user_id={} chunk_id={} document_id={}",
             user.user_id, chunk_id, document.id);
  return response::success(with_document((*found)->second, document), "Chunk retrieved successfully");
}

response::HandlerResult<J> list_blocking(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                         std::int64_t document_id) {
  if (document_id <= 0) {
    TRACE_WARN(kTarget, "Invalid Document ID provided user_id={} chunk_id={}", user.user_id, document_id);
    return tl::unexpected(invalid_chunk_id());
  }
  TRACE_INFO(kTarget, "select chunks for {}", document_id);
  // This lookup separates an unknown document from one that has no chunks yet: the first ends in
  // 404, the second in 200 with an empty list. The document's fields are not used further.
  auto document = DocumentsQuery::select_details_by_ids(db, {document_id});
  if (!document) {
    return tl::unexpected(
        RespError(http::status::internal_server_error, "Failed to retrieve document: " + document.error().display()));
  }
  if (document->empty()) {
    TRACE_INFO(kTarget, "document {} not found", document_id);
    return tl::unexpected(RespError(http::status::not_found, "Document " + std::to_string(document_id) + " not found"));
  }
  // Checked before the chunk query, so no chunk text is loaded for a caller who may not read the
  // document.
  if (auto allowed = may_read(db, user, document_id); !allowed) return tl::unexpected(allowed.error());
  auto chunks = DocumentChunkQuery::select_by_document_id(db, document_id);
  if (!chunks) {
    return tl::unexpected(
        RespError(http::status::internal_server_error, "Failed to retrieve chunks: " + chunks.error().display()));
  }
  // Starting from an explicit array makes an empty result serialise as [] and not as null. The
  // chunks go out just as to_json renders them, without the page_no and timestamp changes that
  // with_document makes.
  J items = J::array();
  for (const auto& c : *chunks) items.push_back(Chunks::to_json(c));
  TRACE_INFO(kTarget, "found {} chunks for {}", chunks->size(), document_id);
  return response::success(std::move(items), "Chunk retrieved successfully");
}

// Holds the steps both handlers share. Work is a compile-time function pointer, so a new endpoint
// needs only a function taking the connection, the caller and a 64-bit id. The error of a failed
// caller or path lookup is returned as the response directly, before the pool is involved.
template <auto Work>
asio::awaitable<Response> by_path_id(RequestContext& ctx, const char* name) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto id = request::path::i64_param(ctx, name);
  if (!id) co_return std::move(id.error());
  // These copies live in the coroutine frame, which stays in place while co_await is suspended.
  // The lambda below refers to them by reference, so they must remain locals declared ahead of it.
  const seaorm_db::DatabaseConnection db = ctx.state->db;
  const AuthenticatedUser caller = *user;
  const std::int64_t value = *id;
  auto work = [&db, &caller, value] { return Work(db, caller, value); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

// Not a coroutine itself: it returns the awaitable of by_path_id unchanged. The name is a string
// literal, so the pointer stays valid however late the awaitable runs.
asio::awaitable<Response> get_chunk_with_document(RequestContext& ctx) {
  return by_path_id<&chunk_blocking>(ctx, "chunk_id");
}

asio::awaitable<Response> get_chunk_list_of_document(RequestContext& ctx) {
  return by_path_id<&list_blocking>(ctx, "document_id");
}

OpenApiJson chunk_schemas() {
  // Nullable fields use a list of types, the form OpenAPI 3.1 takes from JSON Schema. In both
  // objects below, the properties that allow null are the ones left out of the required list.
  const OpenApiJson int32_or_null = {{"type", OpenApiJson::array({"integer", "null"})}, {"format", "int32"}};
  const OpenApiJson string_or_null = {{"type", OpenApiJson::array({"string", "null"})}};
  const OpenApiJson string_array = {{"type", "array"}, {"items", {{"type", "string"}}}};
  OpenApiJson chunks = {
      {"type", "object"},
      {"description", "Represents a chunk of a knowledge document"},
      {"required", OpenApiJson::array({"id", "document_id", "page_no", "chunk_id", "chunk_index", "chunk_text",
                                       "metadata", "created_at", "updated_at"})},
      {"properties",
       {{"id", {{"type", "integer"}, {"format", "int64"}, {"description", "Unique identifier for the chunk"}}},
        {"document_id", {{"type", "integer"}, {"format", "int64"}, {"description", "ID of the parent document"}}},
        {"page_no",
         {{"type", "array"},
          {"items", {{"type", "integer"}, {"format", "int64"}}},
          {"description", "Page numbers where this chunk appears"}}},
        {"chunk_id", {{"type", "string"}, {"description", "Unique identifier for the chunk within the document"}}},
        {"chunk_index",
         {{"type", "integer"}, {"format", "int32"}, {"description", "Index of this chunk in the document"}}},
        {"chunk_text", {{"type", "string"}, {"description", "Actual text content of the chunk"}}},
        {"token_count",
         {{"type", OpenApiJson::array({"integer", "null"})},
          {"format", "int32"},
          {"description", "Number of tokens in the chunk"}}},
        {"metadata", {{"description", "Additional metadata associated with the chunk"}}},
        {"embedding_model",
         {{"type", OpenApiJson::array({"string", "null"})}, {"description", "Name of the embedding model used"}}},
        {"created_at", {{"type", "string"}, {"format", "date-time"}}},
        {"updated_at", {{"type", "string"}, {"format", "date-time"}}}}}};
  // Describes just the document_ keys added by with_document. It has no component name of its own
  // and is embedded in ChunkWithDocument.
  OpenApiJson document = {
      {"type", "object"},
      {"required", OpenApiJson::array({"document_title", "document_source_type", "document_doc_type",
                                       "document_purposes", "document_status", "document_splitter_name",
                                       "document_chunk_size", "document_chunk_overlap", "document_file_size",
                                       "document_tags", "document_processed_at", "document_knowledge_base_id"})},
      {"properties",
       {{"document_title", {{"type", "string"}}},
        {"document_source_path", string_or_null},
        {"document_source_type", {{"type", "string"}}},
        {"document_doc_type", {{"type", "string"}}},
        {"document_purposes", string_array},
        {"document_status", {{"type", "string"}}},
        {"document_status_message", string_or_null},
        {"document_splitter_name", {{"type", "string"}}},
        {"document_chunk_size", {{"type", "integer"}, {"format", "int32"}}},
        {"document_token_count", int32_or_null},
        {"document_chunk_overlap", {{"type", "integer"}, {"format", "int32"}}},
        {"document_file_size", {{"type", "integer"}, {"format", "int64"}}},
        {"document_hash_md5", string_or_null},
        {"document_tags", string_array},
        {"document_total_pages", int32_or_null},
        {"document_processed_at", {{"type", "string"}, {"format", "date-time"}}},
        {"document_knowledge_base_id", {{"type", "integer"}, {"format", "int64"}}}}}};
  // allOf combines the referenced chunk schema with the inline document part, mirroring the flat
  // object that with_document builds. The reference resolves only if KnowledgeChunks is registered
  // too, so both are returned together.
  return {{"ChunkWithDocument",
           {{"allOf", OpenApiJson::array({{{"$ref", "#/components/schemas/KnowledgeChunks"}}, document})},
            {"description", "Response structure containing both chunk and its associated document information"}}},
          {"KnowledgeChunks", chunks}};
}

}  // namespace

// The name chunk_id appears in the path template, in the parameter entry and in the handler's call
// to by_path_id; all three must change together.
Route chunk_route() {
  Operation op;
  op.path = "/chunks/{chunk_id}";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "Retrieves a document chunk along with its associated document information"},
      {"description",
       "# Arguments\n\n* `chunk_id` - The unique identifier of the chunk to retrieve\n\n# Returns\n\n"
       "Returns a JSON response containing the chunk and its document information\n\n# Errors\n\n* "
       "Returns 404 if chunk doesn't exist\n* Returns 400 for invalid chunk ID\n* Returns 403 for "
       "insufficient permissions\n* Returns 500 for database errors\n\n"},
      {"operationId", "get_chunk_with_document"},
      {"parameters", OpenApiJson::array({id_path_parameter("chunk_id", "Chunk ID to retrieve")})},
      {"responses",
       {{"200", ok_response("ChunkWithDocument")},
        {"404", {{"description", "Chunk not found"}}},
        {"400", {{"description", "Invalid chunk ID"}}},
        {"403", {{"description", "Insufficient permissions"}}}}},
  };
  op.schemas = chunk_schemas();
  return {op, get_chunk_with_document};
}

// This path has one segment more than the single-chunk path, so a request such as /chunks/list/7
// cannot match that route.
Route list_route() {
  Operation op;
  op.path = "/chunks/list/{document_id}";
  op.methods = {http::verb::get};
  op.operation = {
      {"operationId", "get_chunk_list_of_document"},
      {"parameters", OpenApiJson::array({id_path_parameter("document_id", "Document ID to retrieve")})},
      {"responses",
       {{"200",
         {{"description", ""},
          {"content",
           {{"application/json",
             {{"schema", {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/KnowledgeChunks"}}}}}}}}}}}}},
  };
  // Registers the same schema set as chunk_route, so the array's item reference resolves from this
  // operation alone.
  op.schemas = chunk_schemas();
  return {op, get_chunk_list_of_document};
}

}  // namespace server::routers::knowledge_documents::chunk
