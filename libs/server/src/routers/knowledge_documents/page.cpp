/*
 * Answers POST "/content/page" with the "tree" and "citation_blocks" items that one document's
 * metadata holds for one page. The handler resolves the caller, reads the body into a PageRequest
 * and runs page_blocking through blocking::run. That function parses the document id, checks the
 * caller's permission and only then runs the two JSONB queries. The id is parsed first so that
 * malformed text gets a 400; the permission check would answer the same text with None, which
 * turns into a denial.
 */
#include <fmt/format.h>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "conf/value_parsers.hpp"
#include "documents.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_documents::page {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::page";
namespace sj = utils::strict_json;
using J = nlohmann::ordered_json;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

// The document id stays text here, because check_document_permission takes ids as received;
// page_blocking parses it to a number for the queries.
struct PageRequest {
  std::string document_id;
  std::int32_t page_no = 0;

  // read_struct calls the lambda with a position in the field list and the value found. The lambda
  // fills r by reference, so r is returned only once the whole read has succeeded. Errors get the
  // field's name inside the lambda.
  static sj::Result<PageRequest> read(const sj::Value& value) {
    PageRequest r;
    auto done = sj::read_struct(
        value, "PageRequest", {{"document_id"}, {"page_no"}},
        [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
          if (i == 0) {
            auto s = sj::read_string(field);
            if (!s) return tl::unexpected("document_id: " + s.error());
            r.document_id = std::move(*s);
            return {};
          }
          // Only two fields are listed, so an index other than 0 is page_no.
          auto n = sj::read_i64(field);
          if (!n) return tl::unexpected("page_no: " + n.error());
          // Guards the narrowing cast below: 2147483648 is refused here instead of wrapping. Zero
          // and negative numbers fit the type and reach the queries unchanged.
          if (*n < INT32_MIN || *n > INT32_MAX)
            return tl::unexpected(fmt::format("page_no: invalid value: integer `{}`, expected i32", *n));
          r.page_no = static_cast<std::int32_t>(*n);
          return {};
        });
    if (!done) return tl::unexpected(done.error());
    return r;
  }
};

// Each step returns its own failure at once: 400 for a malformed id, a denial for no permission,
// 500 for a failed query.
response::HandlerResult<J> page_blocking(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                         const PageRequest& request) {
  TRACE_INFO(kTarget,
             "[get_document_page_content] Starting page content retrieval. user_id: {}, doc_id: {}, page_no: {}",
             user.user_id, request.document_id, request.page_no);
  auto id = conf::parse::signed_number(request.document_id);
  if (!id) {
    TRACE_FAILURE(kTarget, "[validate_and_parse_document_id] Failed to parse document ID: {}. Error: {}",
                  request.document_id, id.error());
    return tl::unexpected(RespError(http::status::bad_request, "Invalid document ID format: " + id.error()));
  }
  TRACE_DEBUG(kTarget, "[check_user_permissions] Checking document permissions for user_id: {}", user.user_id);
  // For a system administrator or in local mode this yields ReadWrite without a query, so passing
  // the check does not prove that the document exists.
  auto permission = check_document_permission(db, user, {request.document_id});
  if (!permission) return tl::unexpected(permission.error());
  // Reading needs no more than ReadOnly, so None is the only level turned away.
  if (*permission == Permission::None) {
    TRACE_FAILURE(kTarget, "[check_user_permissions] Permission denied. user_id: {}, doc_id: {}", user.user_id,
                  request.document_id);
    return tl::unexpected(response::permission_denied());
  }
  TRACE_DEBUG(kTarget, "[check_user_permissions] Permission check passed with level: {}",
              constant::debug_text(*permission));
  // Held in a local so that both queries are given the same key.
  const std::string key = conf::config()->fendrel_resp_metadata_key;
  auto tree = DocumentsQuery::query_jsonb_array(db, *id, request.page_no, "tree", key);
  if (!tree) return tl::unexpected(RespError(http::status::internal_server_error, tree.error().display()));
  // A second, separate query. If it fails, the tree already fetched is dropped and the reply is a
  // 500, not a partial result.
  auto citations = DocumentsQuery::query_jsonb_array(db, *id, request.page_no, "citation_blocks", key);
  if (!citations) return tl::unexpected(RespError(http::status::internal_server_error, citations.error().display()));
  TRACE_INFO(kTarget,
             "[get_document_page_content] Successfully retrieved {} tree items and {} citation blocks for page_no: {}. "
             "doc_id: {}",
             tree->size(), citations->size(), request.page_no, *id);
  // The arrays are moved, not copied, into the reply, which is why their sizes are logged
  // beforehand. The id goes out as a number although it came in as text: "42" is answered with 42.
  J data = {{"document_id", *id}, {"tree", J(std::move(*tree))}, {"citation_blocks", J(std::move(*citations))}};
  return response::success(std::move(data), "Successfully retrieved metadata for page");
}

asio::awaitable<Response> get_knowledge_document_page_content(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  // Read after the caller is known, so a request that fails that check is answered without its
  // body being parsed.
  auto body = request::extractor::plain_strict_body(ctx, &PageRequest::read);
  if (!body) co_return std::move(body.error());
  const seaorm_db::DatabaseConnection db = ctx.state->db;
  const AuthenticatedUser caller = *user;
  const PageRequest request = std::move(*body);
  // Captures references to three locals of the coroutine. They live in its frame until the
  // co_await below has finished, so they must not be moved from or narrowed in scope before then.
  auto work = [&db, &caller, &request] { return page_blocking(db, caller, request); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/content/page";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Retrieves document content filtered by page number from the metadata JSONB field."},
      {"description",
       "This endpoint queries the metadata.tree and metadata.citation_blocks arrays and returns only the "
       "items\nwhere page_no matches the specified value using database-level JSONB filtering.\n\n# "
       "Arguments\n* `request` - The request payload containing document_id and page_no\n\n# Returns\n* "
       "`DocumentPageContent` containing the filtered tree content and citation blocks\n* Error if "
       "document not found or content cannot be retrieved"},
      {"operationId", "get_knowledge_document_page_content"},
      {"requestBody",
       {{"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/PageRequest"}}}}}}},
        {"required", true}}},
      {"responses", {{"200", ok_response("DocumentPageContent")}}},
  };
  // Holds the definitions behind the two names used above, in the request body's reference and in
  // ok_response. The required lists and property names repeat by hand what PageRequest::read
  // accepts and what page_blocking returns.
  op.schemas = {{"PageRequest",
                 {{"type", "object"},
                  {"description", "Request payload for page-based document content retrieval."},
                  {"required", OpenApiJson::array({"document_id", "page_no"})},
                  {"properties",
                   {{"document_id", {{"type", "string"}, {"description", "The document ID to retrieve content from"}}},
                    {"page_no",
                     {{"type", "integer"},
                      {"format", "int32"},
                      {"description", "The page number to filter by in the metadata tree array"}}}}}}},
                {"DocumentPageContent",
                 {{"type", "object"},
                  {"description",
                   "Document page content response.\nContains the filtered tree content and citation blocks for a "
                   "specific page number."},
                  {"required", OpenApiJson::array({"document_id", "tree", "citation_blocks"})},
                  {"properties",
                   {{"document_id", {{"type", "integer"}, {"format", "int64"}, {"description", "Document ID"}}},
                    {"tree",
                     {{"type", "array"},
                      {"items", {{"type", "object"}}},
                      {"description", "Filtered tree content for the specified page number"}}},
                    {"citation_blocks",
                     {{"type", "array"},
                      {"items", {{"type", "object"}}},
                      {"description", "Filtered citation blocks for the specified page number"}}}}}}}};
  return {op, get_knowledge_document_page_content};
}

}  // namespace server::routers::knowledge_documents::page
