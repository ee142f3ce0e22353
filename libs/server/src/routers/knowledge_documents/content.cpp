/*
 * Returns a document's content together with its outline tree. The handler copies the caller,
 * connection and path id into its coroutine frame and runs content_blocking on the blocking pool.
 * That function checks permission, parses the id, loads the row and then takes the content either
 * from the row's metadata or from its stored text. The outline is read for the calling user and is
 * optional: a problem with it gives an empty list, while missing content fails the request.
 */
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "conf/value_parsers.hpp"
#include "documents.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "seaorm_db/query/knowledge/outlines.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"
#include "utils/pdf.hpp"

namespace server::routers::knowledge_documents::content {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::content";
using J = nlohmann::ordered_json;
using seaorm_db::query::knowledge::documents::DocumentsQuery;
using seaorm_db::query::knowledge::outlines::DocOutlineQuery;

// The caller's outline rows (none when they cannot be read).
std::vector<seaorm_db::pg::Json> caller_outline_rows(const seaorm_db::DatabaseConnection& db, std::int64_t id,
                                                std::int64_t user_id) {
  TRACE_DEBUG(kTarget, "[get_document_content] Fetching document outlines for doc_id: {}, user_id: {}", id, user_id);
  auto rows = DocOutlineQuery::select_by_document_and_user(db, id, user_id);
  std::vector<seaorm_db::pg::Json> out;
  // A failed query leaves the list empty, just as for a user who has no outline, and the count
  // logged below is 0 in both cases. The request carries on either way.
  if (rows) out.assign(rows->begin(), rows->end());
  TRACE_DEBUG(kTarget, "[get_document_content] Retrieved {} outline records for document", out.size());
  return out;
}

// The first outline row; an unreadable outline reads as none.
std::vector<utils::pdf::OutlineNode> first_outline(const std::vector<seaorm_db::pg::Json>& rows) {
  // Rows after the first are ignored, so the order the query returns decides which outline is
  // shown.
  if (rows.empty()) return {};
  // read_outline parses text, so the JSON value is serialised first. A parse error is logged as a
  // warning and does not reach the client.
  auto nodes = utils::pdf::read_outline(rows.front().dump());
  if (!nodes) {
    TRACE_WARN(kTarget, "[get_document_content] Failed to parse outlines: {}", nodes.error());
    return {};
  }
  TRACE_DEBUG(kTarget, "[get_document_content] Successfully parsed {} outline nodes", nodes->size());
  // nodes is a wrapper and not the vector itself, so the explicit move is what avoids copying the
  // whole tree.
  return std::move(*nodes);
}

// Makes several synchronous queries and must stay off the event loop. Permission is checked on the
// id as text, before it is parsed, so the result of that check takes precedence over the 400 for a
// malformed number.
response::HandlerResult<J> content_blocking(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                            const std::string& id_text) {
  TRACE_INFO(kTarget, "[get_document_content] Starting content retrieval. user_id: {}, doc_id: {}", user.user_id,
             id_text);
  TRACE_DEBUG(kTarget, "[get_document_content] Checking document permissions for user_id: {}", user.user_id);
  auto permission = check_document_permission(db, user, {id_text});
  if (!permission) return tl::unexpected(permission.error());
  if (*permission == Permission::None) {
    TRACE_FAILURE(kTarget, "[get_document_content] Permission denied. user_id: {}, doc_id: {}", user.user_id, id_text);
    return tl::unexpected(response::permission_denied());
  }
  TRACE_DEBUG(kTarget, "[get_document_content] Permission check passed with level: {}",
              constant::debug_text(*permission));
  auto id = conf::parse::signed_number(id_text);
  if (!id) {
    TRACE_FAILURE(kTarget, "[get_document_content] Failed to parse document ID: {}. Error: {}", id_text, id.error());
    return tl::unexpected(RespError(http::status::bad_request, id.error()));
  }
  TRACE_DEBUG(kTarget, "[get_document_content] Getting database connection from pool");
  TRACE_DEBUG(kTarget, "[get_document_content] Fetching document content from database for doc_id: {}", *id);
  auto row = DocumentsQuery::select_document_content_by_id(db, *id);
  if (!row) {
    // Both failures answer with 500. A missing row gets a fixed message, while any other database
    // error is attached as context to a general one.
    if (row.error().is_not_found()) {
      TRACE_FAILURE(kTarget, "[get_document_content] Document content not found for doc_id: {}", *id);
      return tl::unexpected(RespError(http::status::internal_server_error, "Document content not found"));
    }
    TRACE_FAILURE(kTarget, "[get_document_content] Document content not found for doc_id: {}. Error: {}", *id,
                  row.error().display());
    return tl::unexpected(RespError::with_context(http::status::internal_server_error, "Knowledge document not found.",
                                                  row.error().display()));
  }
  const auto outline_rows = caller_outline_rows(db, *id, user.user_id);
  // The key under which the parsed tree sits inside metadata comes from configuration, so it has
  // to match the key used when the document was stored.
  const std::string key = conf::config()->fendrel_resp_metadata_key;
  // A parsed document's content is its tree; a pasted text or a web page has no tree,
  // and its content is the text it was indexed from.
  using seaorm_db::entities::DocumentSource;
  // Only these two source types may fall back to the stored text. For any other source, a missing
  // tree is an error and the text is not used in its place.
  const bool indexed_from_text =
      row->source_type == DocumentSource::ApiInput || row->source_type == DocumentSource::WebScrape;
  J content;
  // The tree wins whenever it is present, even for pasted text. A web page whose metadata lacks
  // the key returns its text as a JSON string; an uploaded file in the same state ends in the 500
  // below. The value is moved out of the row, so metadata must not be read for this key
  // afterwards.
  if (row->metadata.is_object() && row->metadata.contains(key)) content = std::move(row->metadata[key]);
  else if (indexed_from_text && row->content) content = std::move(*row->content);
  else {
    TRACE_FAILURE(kTarget, "[get_document_content] Failed to find content in metadata using key: {}", key);
    return tl::unexpected(RespError(http::status::internal_server_error, "Fail to get document content."));
  }
  // The dump serialises the entire content, which can be large, so it is built only when trace
  // logging is on for this target.
  if (tracing::enabled(spdlog::level::trace, kTarget))
    TRACE_TRACE(kTarget, "[get_document_content] Document content: {}", content.dump());
  const auto outlines = first_outline(outline_rows);
  TRACE_DEBUG(kTarget, "[get_document_content] Processed outlines: {}", utils::pdf::to_json(outlines).dump());
  TRACE_INFO(kTarget, "[get_document_content] Successfully retrieved document content and {} outline nodes. doc_id: {}",
             outlines.size(), *id);
  // content is moved here and is empty of use afterwards, so anything that logs or inspects it has
  // to come earlier.
  J data = {{"content", std::move(content)}, {"outlines", utils::pdf::to_json(outlines)}};
  return response::success(std::move(data), "Successfully retrieved knowledge document content.");
}

asio::awaitable<Response> get_knowledge_document_content_by_id(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  // The dereference relies on the route declaring {id} in its path; renaming the parameter there
  // means renaming it here.
  const std::string id = *ctx.param("id");
  const seaorm_db::DatabaseConnection db = ctx.state->db;
  const AuthenticatedUser caller = *user;
  // Captures by reference are valid because the three locals stay in the coroutine frame until the
  // awaited work has delivered its result.
  auto work = [&db, &caller, &id] { return content_blocking(db, caller, id); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/content/{id}";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "Retrieves the content and catalog structure of a knowledge document by its ID."},
      {"description",
       "# Arguments\n* `knowledge_document_id` - The unique identifier of the document to retrieve\n\n# "
       "Returns\n* `DocumentContent` containing the parsed content and catalog structure\n* Error if "
       "document not found or content cannot be retrieved"},
      {"operationId", "get_knowledge_document_content_by_id"},
      {"parameters",
       OpenApiJson::array({{{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}})},
      {"responses", {{"200", ok_response("DocumentContent")}}},
  };
  // content carries no type on purpose of the two shapes it can take, a tree or a plain string.
  // OutlineNode is registered beside it because the outlines array refers to it by name.
  op.schemas = {
      {"DocumentContent",
       {{"type", "object"},
        {"description", "Document content response.\nContains the parsed content and catalog structure of a document."},
        {"required", OpenApiJson::array({"content", "outlines"})},
        {"properties",
         {{"content",
           {{"description",
             "Document parse result, structured as a JSON object divided into chunks.\nEach "
             "chunk represents a section of the document content."}}},
          {"outlines",
           {{"type", "array"},
            {"items", {{"$ref", "#/components/schemas/OutlineNode"}}},
            {"description",
             "Document catalog structure organized in a hierarchical tree.\nContains section titles, "
             "levels, and page numbers."}}}}}}},
      {"OutlineNode", utils::pdf::outline_node_schema()}};
  return {op, get_knowledge_document_content_by_id};
}

}  // namespace server::routers::knowledge_documents::content
