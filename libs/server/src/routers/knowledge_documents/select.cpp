/*
 * Answers a document list request: the JSON body is read into a ListQuery, turned into a database
 * filter, and run for one page of the documents the caller may read. The coroutine handler checks
 * the caller and the body, then hands select_blocking to the blocking pool, because the database
 * calls there would otherwise hold up the coroutine's thread. Bad paging, ids or times are refused
 * before any query runs, and database errors end as a 500. When the filter names one folder-backed
 * knowledge base, the reply can also carry the sync progress of that folder.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "documents.hpp"
#include "list_query.hpp"
#include "pipeline_job/task/sync_folder/progress.hpp"
#include "seaorm_db/query/knowledge/document_list.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "server/request/times.hpp"
#include "tracing/tracing.hpp"
#include "utils/time.hpp"

namespace server::routers::knowledge_documents::select {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::select";
constexpr std::int64_t kDefaultPageSize = 20;
constexpr std::int64_t kMaxPageSize = 1000;
namespace dl = seaorm_db::query::knowledge::document_list;
using J = nlohmann::ordered_json;

// The outer expected tells a bad text from a good one; the inner optional tells an absent
// parameter from a given one. An absent text is a success holding nullopt, "12" gives 12, and
// "abc" gives a 400 that names the parameter and carries the parser's reason.
tl::expected<std::optional<std::int64_t>, RespError> parse_id(const std::optional<std::string>& text,
                                                              const char* name) {
  if (!text) return std::nullopt;
  auto id = conf::parse::signed_number(*text);
  if (!id) {
    return tl::unexpected(
        RespError(http::status::bad_request, fmt::format("param {} is not a number string, {}", name, id.error())));
  }
  return *id;
}

// Both ends are optional, so a range may be open on one side. A given pair whose ends are both
// absent still yields an engaged TimeRange with two empty slots, unlike an absent pair, which
// yields nullopt.
tl::expected<std::optional<dl::TimeRange>, RespError> parse_range(const std::optional<Pair<std::string>>& range,
                                                                  const char* name) {
  if (!range) return std::nullopt;
  dl::TimeRange out;
  // Fills one end of the range; the slot is left untouched when its text is absent.
  auto side = [name](const std::optional<std::string>& text,
                     std::optional<seaorm_db::Timestamp>& slot) -> tl::expected<void, RespError> {
    if (!text) return {};
    auto t = server::request::times::filter_time(*text, name);
    if (!t) return tl::unexpected(t.error());
    // The instant is brought to nanoseconds and kept together with the offset that was parsed with
    // it.
    slot = seaorm_db::Timestamp{std::chrono::time_point_cast<std::chrono::nanoseconds>(t->instant), t->offset_seconds};
    return {};
  };
  if (auto s = side(range->first, out.start); !s) return tl::unexpected(s.error());
  if (auto e = side(range->second, out.end); !e) return tl::unexpected(e.error());
  return out;
}

// Stops at the first parameter that does not parse. Only the two single ids and the time ranges
// can fail here; the other fields are copied over without a check.
tl::expected<dl::DocumentFilter, RespError> filter_of(const ListQuery& q) {
  dl::DocumentFilter f;
  auto kb = parse_id(q.knowledge_base_id, "knowledge_base_id");
  if (!kb) return tl::unexpected(kb.error());
  // The value inside kb is itself an optional: the test above says the text was acceptable, not
  // that an id was given.
  f.knowledge_base_id = *kb;
  auto creator = parse_id(q.created_by_user_id, "created_by_user_id");
  if (!creator) return tl::unexpected(creator.error());
  f.created_by_user_id = *creator;
  if (q.doc_ids) {
    // Texts that are no id are left out; a list left empty matches nothing.
    f.doc_ids.emplace();
    // Unlike in parse_id, a bad text is no error here: ["12", "x"] filters on 12 alone, and ["x"]
    // leaves an engaged but empty list.
    for (const auto& text : *q.doc_ids)
      if (auto id = conf::parse::signed_number(text)) f.doc_ids->push_back(*id);
  }
  f.title_like = q.title_like;
  f.source_type = q.source_type;
  f.doc_type = q.doc_type;
  f.purposes = q.purposes;
  f.splitter_name_like = q.splitter_name_like;
  if (q.file_size_range) {
    f.file_size_min = q.file_size_range->first;
    f.file_size_max = q.file_size_range->second;
  }
  f.chunk_size = q.chunk_size;
  f.chunk_overlap = q.chunk_overlap;
  f.hash_md5 = q.hash_md5;
  f.tags = q.tags;
  f.status = q.status;
  f.status_message_like = q.status_message_like;
  f.is_active = q.is_active;
  // Pairs each text range with its slot in f, so the three share one parse and one error path. The
  // pointers refer to q and f, which both outlive the loop.
  const struct {
    const std::optional<Pair<std::string>>* text;
    std::optional<dl::TimeRange>* slot;
    const char* name;
  } ranges[] = {{&q.processed_at_range, &f.processed_at, "processed_at_range"},
                {&q.created_at_range, &f.created_at, "created_at_range"},
                {&q.updated_at_range, &f.updated_at, "updated_at_range"}};
  for (const auto& [text, slot, name] : ranges) {
    auto range = parse_range(*text, name);
    if (!range) return tl::unexpected(range.error());
    *slot = *range;
  }
  return f;
}

// A listed row is the entity's JSON without its content and metadata.
J listed(const seaorm_db::entities::knowledge_documents::Model& row) {
  J j = seaorm_db::entities::knowledge_documents::Ops::to_json(row);
  j.erase("content");
  j.erase("metadata");
  return j;
}

// {"running", "files_seen", "done", "failed"}.
J sync_json(const pipeline_job::task::sync_folder::FolderProgress& progress) {
  // An unknown count is sent as null instead of being dropped, so a sync object has the same four
  // keys in either case.
  const auto& seen = progress.run.files_seen;
  return {{"running", progress.run.running},
          {"files_seen", seen ? J(*seen) : J(nullptr)},
          {"done", progress.done},
          {"failed", progress.failed}};
}

// Must run on a thread that may block. Paging and filter are checked first because they need no
// database work, and the readable scope has to be known before the page query, which takes it as
// an argument.
response::HandlerResult<J> select_blocking(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& user,
                                           const ListQuery& query) {
  TRACE_DEBUG(kTarget, "DocList Request: {}", query.debug_text());
  TRACE_DEBUG(kTarget, "Got database client");
  // A request without a page object goes through the same resolve call with a default Pagination,
  // so defaults and limit are applied in one place.
  request::page::Pagination paging = query.page.value_or(request::page::Pagination{});
  auto resolved = paging.resolve(1, kDefaultPageSize, kMaxPageSize);
  if (!resolved) return tl::unexpected(RespError(http::status::bad_request, resolved.error()));
  TRACE_DEBUG(kTarget, "Pagination params - limit: {}, offset: {}", resolved->page_size, resolved->offset);
  TRACE_DEBUG(kTarget, "Query parameters: {}", query.debug_text());
  auto filter = filter_of(query);
  if (!filter) return tl::unexpected(filter.error());
  TRACE_DEBUG(kTarget, "Getting teams for user: {}", user.user_id);
  // A failure to work out the scope ends the request; an empty page in its place would look like a
  // list without matches.
  auto readable = seaorm_db::query::permission::PermissionQuery::readable_documents(db, access_caller(user));
  if (!readable) return tl::unexpected(RespError(http::status::internal_server_error, readable.error().display()));
  TRACE_INFO(kTarget, "Found {} readable team knowledge bases, using limit: {}, offset: {}",
             readable->team_base_ids.size(), resolved->page_size, resolved->offset);
  TRACE_DEBUG(kTarget, "Executing document selection query with filters");
  auto page = dl::DocumentListQuery::select_page(db, *readable, *filter, resolved->page_size, resolved->offset);
  if (!page) return tl::unexpected(RespError(http::status::internal_server_error, page.error().display()));
  TRACE_DEBUG(kTarget, "Found {} documents matching criteria", page->rows.size());
  const std::int64_t total = page->total;
  TRACE_DEBUG(kTarget, "Total document count: {}", total);
  // Division rounded up: 41 documents at 20 a page give (41 + 19) / 20 = 3 pages, and no documents
  // give 19 / 20 = 0. The page size must be above zero.
  const std::int64_t total_pages = (total + resolved->page_size - 1) / resolved->page_size;
  std::optional<J> sync;
  // base_is_folder comes back with the page, so an ordinary base costs no progress lookup. Without
  // a knowledge base filter there is no single folder to report on.
  if (filter->knowledge_base_id && page->base_is_folder) {
    auto progress = pipeline_job::task::sync_folder::folder_progress(db, *readable, *filter->knowledge_base_id);
    if (!progress) return tl::unexpected(RespError(http::status::internal_server_error, progress.error().display()));
    // Two layers again: progress holds success or a database error, and on success it may still be
    // empty, in which case the reply has no sync key.
    if (*progress) sync = sync_json(**progress);
  }
  // Built as an explicit array: with no rows, a default J would be sent as null instead of [].
  J items = J::array();
  for (const auto& row : page->rows) items.push_back(listed(row));
  TRACE_INFO(kTarget, "Successfully retrieved documents. Total: {}, Page: {}/{}", total, resolved->page, total_pages);
  J data = {{"knowledge_documents", std::move(items)},
            {"pagination",
             {{"page", static_cast<std::int32_t>(resolved->page)},
              {"page_size", static_cast<std::int32_t>(resolved->page_size)},
              {"total", total},
              {"total_pages", total_pages}}}};
  // A synced folder's list carries its sync's progress.
  if (sync) data["sync"] = std::move(*sync);
  return response::success(std::move(data), "Success");
}

asio::awaitable<Response> select_documents(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto body = request::extractor::strict_body(ctx, &ListQuery::read);
  if (!body) co_return std::move(body.error());
  // These copies live in the coroutine frame, which stays alive while the co_await is pending, so
  // the references captured by work remain valid on the pool thread.
  const seaorm_db::DatabaseConnection db = ctx.state->db;
  const AuthenticatedUser caller = *user;
  const ListQuery query = std::move(*body);
  auto work = [&db, &caller, &query] { return select_blocking(db, caller, query); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

// Pairs the handler with its OpenAPI entry. The $ref in the request body resolves through the
// schemas set below, so the ListQuery key must keep the same name in both places.
Route route() {
  Operation op;
  op.path = "/list";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "List knowledge documents"},
      {"operationId", "select_documents"},
      {"requestBody",
       {{"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/ListQuery"}}}}}}},
        {"required", true}}},
      {"responses",
       {{"200", {{"description", ""}, {"content", {{"application/json", {{"schema", OpenApiJson::object()}}}}}}}}},
  };
  op.schemas = {{"ListQuery", ListQuery::openapi_schema()},
                {"DocumentSource", J(seaorm_db::entities::openapi_schema<DocumentSource>())},
                {"DocumentType", J(seaorm_db::entities::openapi_schema<DocumentType>())},
                {"DocumentPurpose", J(seaorm_db::entities::openapi_schema<DocumentPurpose>())},
                {"DocumentStatus", J(seaorm_db::entities::openapi_schema<DocumentStatus>())},
                {request::page::kSchemaName, request::page::pagination_schema()}};
  return {op, select_documents};
}

}  // namespace server::routers::knowledge_documents::select
