/*
 * Serves POST /llm_history, a text search over the stored model calls. The handler reads the
 * caller and the body, and the search then runs on the blocking pool: access first, then paging,
 * the count and the page of rows. Both queries share one WHERE text and one growing parameter
 * list, so the order in which parameters are added matters.
 */
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "paging.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/chat_llm_completions.hpp"
#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::chat::llm_history {
namespace {

namespace sj = ::utils::strict_json;
using J = nlohmann::ordered_json;
using Completions = seaorm_db::entities::chat_llm_completions::Ops;
constexpr const char* kTarget = "server::routers::chat::llm_history";

// The term is kept as sent; the surrounding wildcards are added when the SQL parameter is built.
struct SearchLLMHistoryRequest {
  std::string search_term;
  std::optional<request::page::Pagination> pagination;
};

// Requires search_term exactly once and ignores other keys, because the paging fields lie in the
// same object. A body with only paging fields fails with "missing field `search_term`".
sj::Result<SearchLLMHistoryRequest> read_request(const sj::Value& value) {
  const auto* object = value.as_object();
  if (!object) return tl::unexpected(sj::invalid_type(value, "struct SearchLLMHistoryRequest"));
  SearchLLMHistoryRequest r;
  bool seen = false;
  for (const auto& [key, v] : *object) {
    if (key != "search_term") continue;
    if (seen) return tl::unexpected(std::string("duplicate field `search_term`"));
    seen = true;
    auto s = sj::read_string(v);
    if (!s) return tl::unexpected("search_term: " + s.error());
    r.search_term = std::move(*s);
  }
  if (!seen) return tl::unexpected(std::string("missing field `search_term`"));
  r.pagination = request::page::flattened_pagination(*object);
  return r;
}

// Every model call of every user whose sent messages or raw answer hold the term
// (ILIKE, the term's own wildcards kept), newest change first.
response::HandlerResult<J> search_llm_history(const seaorm_db::DatabaseConnection& db, const AuthenticatedUser& caller,
                                              const SearchLLMHistoryRequest& body) {
  TRACE_INFO(kTarget, "Searching LLM history for term: {}, user_id: {}, pagination: {}", body.search_term,
             caller.user_id, body.pagination ? "Some(..)" : "None");
  // The search is not limited to the caller's own calls, so in Server mode it is reserved for
  // system admins. In other modes this check lets every caller through.
  if (!caller.system_admin && conf::config()->mode == conf::Mode::Server) {
    TRACE_WARN(kTarget, "Permission denied for user {} to access LLM history", caller.user_id);
    return tl::unexpected(response::permission_denied());
  }
  auto page = page_of(body.pagination);
  if (!page) return tl::unexpected(page.error());
  TRACE_DEBUG(kTarget, "Using pagination: limit={}, offset={} for search term: {}", page->limit, page->offset,
              body.search_term);
  // Generic so that it takes whichever error type the calls below return, provided it has
  // display().
  const auto internal = [](const auto& e) { return RespError(http::status::internal_server_error, e.display()); };
  seaorm_db::pg::Params p;
  // The term is bound as a parameter, and its placeholder is used twice, so both columns are
  // matched against one stored value. A search for abc binds %abc%.
  const std::string pattern = p.add("%" + body.search_term + "%");
  // The OR stands without parentheses because no other condition follows. A further AND appended
  // here would bind to the raw_response half alone.
  const std::string where = " WHERE prompt_messages::TEXT ILIKE " + pattern + " OR raw_response::TEXT ILIKE " + pattern;
  // The count must run before the tail is built: at this point the list holds just the pattern,
  // which is all this statement refers to. The LIMIT and OFFSET values join the same list
  // afterwards.
  auto count = db.query("SELECT count(*) FROM chat_llm_completions" + where, p);
  if (!count) return tl::unexpected(internal(count.error()));
  // An aggregate without GROUP BY gives one row even for no matches, so row(0) exists here.
  auto total = count->row(0).get<std::int64_t>(0);
  if (!total) return tl::unexpected(internal(total.error()));
  TRACE_DEBUG(kTarget, "Total matching records: {}", *total);
  // Sorted by the last change, so a record updated between two requests can move to another page.
  const std::string tail = " ORDER BY updated_at DESC LIMIT " + p.add(page->limit) + " OFFSET " + p.add(page->offset);
  auto rows = db.query("SELECT " + Completions::select_list() + " FROM chat_llm_completions" + where + tail, p);
  if (!rows) return tl::unexpected(internal(rows.error()));
  auto items = Completions::from_result(*rows);
  if (!items) return tl::unexpected(internal(items.error()));
  TRACE_DEBUG(kTarget, "Found {} records for search term: {}", items->size(), body.search_term);
  J list = J::array();
  for (const auto& item : *items) list.push_back(seaorm_db::entities::chat_llm_completions::to_json(item));
  TRACE_INFO(kTarget, "Successfully retrieved LLM history for term {}: {} records", body.search_term, items->size());
  // The total counts all matches and not just this page, which lets page_info describe the whole
  // result.
  return response::success(J{{"items", std::move(list)}, {"pagination", page_info(*page, *total)}},
                           "LLM history retrieved successfully.");
}

// Errors from the extractors are returned as they are, before any pool thread is used. The closure
// holds its own copies, and into_response turns either outcome of the search into the reply.
asio::awaitable<Response> handle(RequestContext& ctx) {
  auto caller = request::extractor::caller(ctx);
  if (!caller) co_return std::move(caller.error());
  auto body = request::extractor::strict_body<SearchLLMHistoryRequest>(ctx, read_request);
  if (!body) co_return std::move(body.error());
  auto work = [db = ctx.state->db, c = *caller, b = std::move(*body)] { return search_llm_history(db, c, b); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/llm_history";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Search LLM history"},
      {"operationId", "search_llm_history"},
      {"requestBody", {{"content", json_content("SearchLLMHistoryRequest")}, {"required", true}}},
      {"responses", {{"200", {{"description", "Search LLM history successfully"}}}}},
  };
  // Joins the shared paging schema with the required search_term, since both are read from one
  // flat object. The paging schema is registered next to it so that its reference resolves.
  op.schemas = {
      {"SearchLLMHistoryRequest",
       {{"allOf", OpenApiJson::array(
                      {{{"$ref", request::page::kSchemaRef}},
                       {{"type", "object"},
                        {"required", {"search_term"}},
                        {"properties", {{"search_term", {{"type", "string"}, {"description", "搜索关键词"}}}}}}})}}},
      {request::page::kSchemaName, request::page::pagination_schema()}};
  return {op, handle};
}

}  // namespace server::routers::chat::llm_history
