/*
 * Lists the caller's own knowledge bases of one purpose, newest id first, each with its document
 * count. The query string is read and its page values are brought into range in the handler; the
 * rest runs on the blocking pool. There one condition text and its parameters are built up step by
 * step and used twice, for the rows and for the total, so both see the same filter. The parameter
 * list has to be copied for the total before the offset is added to it.
 */
#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/knowledge_base.hpp"
#include "server/app.hpp"
#include "server/pagination.hpp"
#include "server/request/extractor.hpp"
#include "server/request/query.hpp"
#include "server/routers/knowledge_base/types.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_bases::get_list {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_bases::get_list";
// Upper bound for page_size; read_query lowers larger values to it instead of refusing them.
constexpr std::int64_t kMaxPageSize = 1000;

using J = nlohmann::ordered_json;
using Bases = seaorm_db::entities::knowledge_base::Ops;
using seaorm_db::entities::DocumentPurpose;
using KbListModel = seaorm_db::entities::knowledge_base::Model;

// What read_query hands to list_blocking. The page is already within range, while parent_id is
// still the text that was sent and may not be a number.
struct ListKnowledgeBasesQuery {
  request::page::Pagination::Resolved page;
  DocumentPurpose purpose = DocumentPurpose::KnowledgeQa;
  std::optional<std::string> parent_id;
  std::optional<std::string> substring;
};

// One entry of the listing: the row and the number of its documents.
J kb_list(const KbListModel& row, std::int64_t doc_count) {
  // Optional columns are written as null instead of being left out, so every entry has the same
  // keys. Ids are written as decimal text, for example 42 as "42", the form in which parent_id is
  // also sent.
  auto id_or_null = [](const std::optional<std::int64_t>& v) { return v ? J(std::to_string(*v)) : J(nullptr); };
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? J(*v) : J(nullptr); };
  return {{"id", std::to_string(row.id)},
          {"team_id", std::to_string(row.team_id)},
          {"parent_id", id_or_null(row.parent_id)},
          {"name", row.name},
          {"description", text_or_null(row.description)},
          {"is_active", row.is_active},
          {"created_by_user_id", std::to_string(row.created_by_user_id)},
          {"created_at", row.created_at.utc().to_rfc3339()},
          {"updated_at", row.updated_at.utc().to_rfc3339()},
          {"purpose", seaorm_db::entities::to_json_text(row.purpose)},
          {"root_id", id_or_null(row.root_id)},
          {"hash", row.hash},
          {"is_folder", row.is_folder},
          {"source_path", text_or_null(row.source_path)},
          {"doc_count", doc_count}};
}

// Any failure ends the listing with an error; a partly read list is never returned.
response::HandlerResult<J> list_blocking(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                         const ListKnowledgeBasesQuery& query) {
  TRACE_INFO(kTarget, "Listing knowledge bases user_id={} page={} page_size={} parent_id={} substring={}", user.user_id,
             query.page.page, query.page.page_size, query.parent_id.value_or(""), query.substring.value_or(""));
  TRACE_DEBUG(kTarget, "Querying knowledge bases from database user_id={}", user.user_id);
  std::optional<std::int64_t> parent_id;
  // Parsed here and not in read_query, so a text that isn't a number becomes a 400 in the usual
  // error form, before any query is made.
  if (query.parent_id) {
    auto parsed = conf::parse::signed_number(*query.parent_id);
    if (!parsed) return tl::unexpected(RespError(http::status::bad_request, "Invalid parent_id: " + parsed.error()));
    parent_id = *parsed;
  }
  // Only the caller's own knowledge bases, administrators included.
  seaorm_db::pg::Params p;
  // Each add binds a value and returns its placeholder, so user input never becomes part of the
  // SQL text. Columns carry the table name because the rows query joins a second table that also
  // has an id column.
  std::string cond = "knowledge_base.created_by_user_id = " + p.add(user.user_id) +
                     " AND knowledge_base.purpose = " + p.add(query.purpose);
  // Without a parent the condition is left out altogether, so bases of every level are listed and
  // not just the top ones.
  if (parent_id) {
    cond += " AND knowledge_base.parent_id = " + p.add(*parent_id);
    TRACE_INFO(kTarget, "Query child with parent id {}", *parent_id);
  }
  if (query.substring) {
    // The placeholder is kept in a variable because it appears twice while the value is bound
    // once. The match is case-sensitive, and a base without a description can match only by its
    // name, since LIKE on NULL is not true.
    const std::string pattern = p.add(*query.substring);
    cond += " AND (knowledge_base.name LIKE '%' || " + pattern + " || '%' OR knowledge_base.description LIKE '%' || " +
            pattern + " || '%')";
  }
  TRACE_INFO(kTarget, "Querying child knowledge bases under parent user_id={} parent_id={} purpose={} page={} page_size={}",
             user.user_id, parent_id ? std::to_string(*parent_id) : std::string(),
             seaorm_db::entities::diagnostic_name(query.purpose), query.page.page, query.page.page_size);
  // Copied before the offset is added below. The total's SQL has no placeholder for an offset, and
  // the database expects exactly as many values as the text has placeholders. With all filters
  // given the copy holds four values and p ends up with five.
  seaorm_db::pg::Params count_params = p;
  // Every match from the offset on: the page size only moves the offset.
  const std::string sql =
      "SELECT " + Bases::select_list() +
      ", COUNT(knowledge_documents.id) AS doc_count FROM knowledge_base LEFT JOIN knowledge_documents "
      "ON knowledge_documents.knowledge_base_id = knowledge_base.id WHERE " +
      cond + " GROUP BY knowledge_base.id ORDER BY knowledge_base.id DESC OFFSET " + p.add(query.page.offset);
  // The left join keeps bases without documents, and COUNT over the document id skips the NULL it
  // then yields, so they show 0. Grouping by the base id alone is enough for the other columns
  // because PostgreSQL lets them follow from the primary key.
  auto rows = db.query(sql, p);
  if (!rows) return tl::unexpected(RespError(http::status::internal_server_error, rows.error().display()));
  J entries = J::array();
  for (int i = 0; i < rows->rows(); ++i) {
    auto model = Bases::from_row(rows->row(i));
    auto count = rows->row(i).get<std::int64_t>("doc_count");
    // One row that can't be read fails the whole request, so no base is dropped silently from the
    // list.
    if (!model) return tl::unexpected(RespError(http::status::internal_server_error, model.error().display()));
    if (!count) return tl::unexpected(RespError(http::status::internal_server_error, count.error().display()));
    entries.push_back(kb_list(*model, *count));
  }
  // Counts bases without the join, so a base with several documents still counts once. The offset
  // plays no part, so the total is the same for every page.
  auto counted = db.query("SELECT count(*) AS total FROM knowledge_base WHERE " + cond, count_params);
  if (!counted) return tl::unexpected(RespError(http::status::internal_server_error, counted.error().display()));
  // An aggregate without GROUP BY gives one row even when nothing matches, so row 0 is there and
  // total is then 0.
  auto total = counted->row(0).get<std::int64_t>("total");
  if (!total) return tl::unexpected(RespError(http::status::internal_server_error, total.error().display()));

  response::pagination::Pagination pagination;
  // The narrowing loses nothing: the page was read as a 32-bit number, and the page size is at
  // most kMaxPageSize.
  pagination.page = static_cast<std::int32_t>(query.page.page);
  pagination.page_size = static_cast<std::int32_t>(query.page.page_size);
  pagination.total = *total;
  // Division rounded up: 41 bases at 20 a page give (41 + 19) / 20 = 3 pages, and none give 19 /
  // 20 = 0. The divisor can't be zero because read_query raises the page size to at least 1.
  pagination.total_pages = (*total + query.page.page_size - 1) / query.page.page_size;
  TRACE_INFO(kTarget, "Successfully retrieved and formatted knowledge bases response user_id={} total_items={}",
             user.user_id, entries.size());
  J data = {{"knowledge_bases", std::move(entries)}, {"pagination", pagination}};
  return response::success(std::move(data), "Knowledge bases retrieved successfully");
}

// Reads the parameters one after another and returns the ready error response of the first that
// fails.
tl::expected<ListKnowledgeBasesQuery, Response> read_query(const RequestContext& ctx) {
  auto q = request::query::QueryString::read(ctx, {"page", "page_size", "purpose", "parent_id", "substring"});
  if (!q) return tl::unexpected(std::move(q.error()));
  auto page = q->i32("page");
  if (!page) return tl::unexpected(std::move(page.error()));
  auto page_size = q->i32("page_size");
  if (!page_size) return tl::unexpected(std::move(page_size.error()));
  auto purpose = q->enumeration<DocumentPurpose>("purpose");
  if (!purpose) return tl::unexpected(std::move(purpose.error()));
  ListKnowledgeBasesQuery out;
  // A page value that was not sent stays empty here, and clamp then fills in page 1 or size 20.
  request::page::Pagination asked{*page, *page_size};
  // Values below 1 are raised to 1, page sizes above the maximum lowered to it.
  out.page = asked.clamp(1, 20, kMaxPageSize);
  out.purpose = purpose->value_or(DocumentPurpose::KnowledgeQa);
  // The pointer is null when the parameter was not sent, which leaves the optional empty and the
  // filter off.
  if (const auto* v = q->text("parent_id")) out.parent_id = *v;
  if (const auto* v = q->text("substring")) out.substring = *v;
  return out;
}

// Both early returns hand back a response that is already complete; only the listing's own result
// is converted at the end.
asio::awaitable<Response> list_knowledge_bases(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto query = read_query(ctx);
  if (!query) co_return std::move(query.error());
  // The closure owns the query and a copy of the user, so the work holds no reference to the
  // request context.
  auto work = [db = ctx.state->db, user = *user, query = std::move(*query)] { return list_blocking(db, user, query); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

// Describes the entries that kb_list builds and must change with it. The four nullable fields are
// missing from the required list even though kb_list always writes their keys.
J kb_list_schema() {
  const J text = {{"type", "string"}};
  const J nullable_text = {{"type", J::array({"string", "null"})}};
  const J time = {{"type", "string"}, {"format", "date-time"}};
  const J flag = {{"type", "boolean"}};
  return {{"type", "object"},
          {"required", J::array({"id", "team_id", "name", "is_active", "created_by_user_id", "created_at", "updated_at",
                                 "purpose", "hash", "is_folder", "doc_count"})},
          {"properties",
           {{"id", text},
            {"team_id", text},
            {"parent_id", nullable_text},
            {"name", text},
            {"description", nullable_text},
            {"is_active", flag},
            {"created_by_user_id", text},
            {"created_at", time},
            {"updated_at", time},
            {"purpose", {{"$ref", "#/components/schemas/DocumentPurpose"}}},
            {"root_id", nullable_text},
            {"hash", text},
            {"is_folder", flag},
            {"source_path", nullable_text},
            {"doc_count", {{"type", "integer"}, {"format", "int64"}}}}}};
}

// Every parameter made here is marked as not required, in line with read_query, which has a
// default or an empty value for each.
J query_parameter(const char* name, J schema, const char* description) {
  return {{"name", name},
          {"in", "query"},
          {"description", description},
          {"required", false},
          {"schema", std::move(schema)}};
}

}  // namespace

// The defaults given in the descriptions, page 1, size 20 and KnowledgeQa, repeat the values in
// read_query and have to be changed along with them.
Route route() {
  Operation op;
  op.path = "/list";
  op.methods = {http::verb::get};
  op.operation = {
      {"summary", "Get a list of knowledge bases"},
      {"description",
       "This endpoint retrieves a paginated list of knowledge bases.\nYou can choose the page number and the number of "
       "items per page.\nThe reply holds the list of knowledge bases and pagination details."},
      {"operationId", "list_knowledge_bases"},
      {"parameters", J::array({query_parameter("page", {{"type", "integer"}, {"format", "int32"}},
                                               "Page number for pagination (default: 1)"),
                               query_parameter("page_size", {{"type", "integer"}, {"format", "int32"}},
                                               "Number of items per page (default: 20)"),
                               query_parameter("purpose", {{"$ref", "#/components/schemas/DocumentPurpose"}},
                                               "Purpose of the knowledge base (default: KnowledgeQa)"),
                               query_parameter("parent_id", {{"type", "string"}},
                                               "Parent ID of the knowledge base (default: None)")})},
      {"responses", {{"200", {{"description", ""}, {"content", json_content("ListKnowledgeBasesResponse")}}}}},
  };
  // Each schema referred to by name in the reply is registered here, including those reached only
  // through another one, such as DocumentPurpose inside KbList.
  op.schemas = {{"ListKnowledgeBasesResponse",
                 {{"type", "object"},
                  {"required", J::array({"knowledge_bases", "pagination"})},
                  {"properties",
                   {{"knowledge_bases", {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/KbList"}}}}},
                    {"pagination", {{"$ref", "#/components/schemas/Pagination"}}}}}}},
                {"KbList", kb_list_schema()},
                {"Pagination", response::pagination::pagination_schema()},
                {"DocumentPurpose", types::document_purpose_schema()}};
  return {op, list_knowledge_bases};
}

}  // namespace server::routers::knowledge_bases::get_list
