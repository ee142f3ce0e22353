/*
 * Answers POST /search/v1, one endpoint over three sources: knowledge base, web and scholar. The
 * handler picks the source, with the knowledge base as default, and leaves that branch wholly to
 * knowledge_base. Web and scholar share one builder call with a limit and an offset, and differ in
 * how their hits become JSON. A successful answer is a SearchV1Response in which the slots its
 * branch did not fill stay null. The knowledge-base branch must load the caller's scope before it
 * builds its request; the other two use no scope.
 */
#include <algorithm>

#include "blocking/pool.hpp"
#include "request.hpp"
#include "routes.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::searches::search_v1 {
namespace {

constexpr const char* kTarget = "server::routers::search::search_v1";
namespace sj = ::utils::strict_json;
using J = nlohmann::ordered_json;
using ::search::SearchSource;

sj::Result<SearchBody> read_query(const sj::Value& value) { return read_search_body(value, "SearchV1Query", true); }

// Every slot present; the branch of the request fills its own.
struct SearchV1Response {
  // Filled only when the body asks for raw results; kb_docs and kb_chunks then stay null.
  J kb_results = nullptr;
  // Joined hits for a return type other than Chunk. kb_chunks takes the same shape for Chunk, so
  // at most one of the two is filled.
  J kb_docs = nullptr;
  J kb_chunks = nullptr;
  J web_results = nullptr;
  J scholar_results = nullptr;
  // Filled only when query understanding is on and the processed search carries a DAG.
  J query_understanding_result = nullptr;
  // Counts the hits the search returned. For joined results it is taken before the join, which can
  // skip hits: 10 hits, 2 of them on inactive documents, give 10 here and 8 items.
  std::uint64_t total_count = 0;

  J to_json() const {
    return {{"kb_results", kb_results},
            {"kb_docs", kb_docs},
            {"kb_chunks", kb_chunks},
            {"web_results", web_results},
            {"scholar_results", scholar_results},
            {"query_understanding_result", query_understanding_result},
            {"total_count", total_count}};
  }
};

const char* paper_source_name(::search::scholar_search::SearchSource s) {
  using S = ::search::scholar_search::SearchSource;
  switch (s) {
    case S::SemanticScholar: return "SemanticScholar";
    case S::SerpApi: return "SerpApi";
    case S::PubMed: return "PubMed";
    case S::ArXiv: return "ArXiv";
  }
  // Reached only by a value outside the four cases above.
  return "SerpApi";
}

// An empty optional becomes null. The parentheses matter: with nlohmann, braces around a single
// value can wrap it in an array.
J optional_json(const auto& v) { return v ? J(*v) : J(nullptr); }

J web_items(const std::vector<::search::WebSearchResult>& hits) {
  // Starting from an array makes a search without hits give [] and leaves null to mean that this
  // source was not asked.
  J out = J::array();
  for (const auto& h : hits) out.push_back({{"title", h.title}, {"url", h.url}, {"snippet", h.description}});
  return out;
}

J scholar_items(const std::vector<::search::scholar_search::Paper>& papers) {
  J out = J::array();
  for (const auto& p : papers) {
    // An absent abstract, url or year is written as null, so the papers all have the same keys.
    out.push_back({{"title", p.title},
                   {"authors", p.authors},
                   {"abstract_text", optional_json(p.abstract_text)},
                   {"url", optional_json(p.url)},
                   {"year", optional_json(p.year)},
                   {"from", paper_source_name(p.source)}});
  }
  return out;
}

Response fail(std::string text) { return internal(std::move(text)).into_response(); }

// The reference parameters must outlive the whole coroutine and not just the call; the handler
// holds the user and the body in its own frame and waits for the answer. The response comes in by
// value and is filled along the way.
asio::awaitable<Response> knowledge_base(RequestContext& ctx, const AuthenticatedUser& user, const SearchBody& body,
                                         SearchV1Response response) {
  auto plan = kb_plan(body, kTarget);
  if (!plan) co_return plan.error().into_response();
  const bool chunks = body.return_type == ReturnType::Chunk;
  TRACE_INFO(kTarget, "Building KB search query with granularity: {}", chunks ? "Chunk" : "Doc");
  // Reading the scope queries the database, so it runs on the pool with its own copies of the
  // connection and the user.
  auto read_scope = [db = ctx.state->db, user] { return caller_scope(db, user); };
  auto scope = co_await blocking::run(read_scope);
  if (!scope) co_return scope.error().into_response();
  auto built = kb_search_request(body, *plan, std::move(*scope));
  if (!built) {
    TRACE_FAILURE(kTarget, "Failed to build KB search query: {}", built.error().display());
    co_return fail(built.error().display());
  }
  ::search::Search search = std::move(*built);
  // An empty flag counts as off, and the search then runs as it was built.
  if (body.query_understanding.value_or(false)) {
    TRACE_INFO(kTarget, "Query understanding enabled, processing query");
    // This step consumes the search and hands back another, which is the one executed below, so it
    // has to come before execute.
    auto understanding = ::search::process_query_understanding_with_synonyms(std::move(search));
    auto understood = co_await std::move(understanding);
    if (!understood) {
      TRACE_FAILURE(kTarget, "Failed to process query understanding: {}", understood.error().message);
      co_return fail(understood.error().message);
    }
    search = std::move(*understood);
    // The DAG is read now because execute takes the search over.
    auto dag = search.get_dag();
    if (dag) response.query_understanding_result = protocol::agent::dag::to_json(*dag);
    TRACE_DEBUG(kTarget, "Added query understanding result to response: {}", dag ? "true" : "false");
  }
  auto execution = ::search::execute(std::move(search));
  auto executed = co_await std::move(execution);
  if (!executed) co_return failed_search(kTarget, "Failed to execute KB search", executed.error());
  // The raw branch returns before the join, so this function reads no document or chunk rows for
  // it and leaves no hit out.
  if (body.return_raw_kb_results.value_or(false)) {
    TRACE_INFO(kTarget, "Returning raw knowledge base search results");
    J raw = J::array();
    for (const auto& hit : executed->get_kb_results()) raw.push_back(hit.to_json());
    // The size is taken before raw is moved into its slot; after the move it would no longer be
    // the number of hits.
    response.total_count = raw.size();
    response.kb_results = std::move(raw);
    co_return response::success(response.to_json(), "Search completed successfully").into_response();
  }
  TRACE_INFO(kTarget, "Returning knowledge base search results");
  auto hits = executed->get_kb_result_tuples();
  TRACE_DEBUG(kTarget, "Found {} KB search results", hits.size());
  response.total_count = hits.size();
  if (chunks) {
    // This count only feeds the log; total_count includes the hits without a uuid.
    const auto with_uuid = std::count_if(hits.begin(), hits.end(), [](const auto& h) { return h.uuid.has_value(); });
    TRACE_DEBUG(kTarget, "Fetching chunk details for {} chunks", with_uuid);
  } else {
    TRACE_DEBUG(kTarget, "Fetching document details for {} documents", hits.size());
  }
  // hits moves into the lambda here, so the count and the logs above have to read it first.
  auto join = [db = ctx.state->db, hits = std::move(hits)] { return join_hits(db, hits, kTarget); };
  // A hit with a document but no chunk row stays in the result; unlike document_level of /search,
  // this branch does not filter such hits out.
  auto joined = co_await blocking::run(join);
  if (!joined) co_return joined.error().into_response();
  (chunks ? response.kb_chunks : response.kb_docs) = to_json(*joined);
  co_return response::success(response.to_json(), "Search completed successfully").into_response();
}

asio::awaitable<Response> search(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto body = request::extractor::strict_body<SearchBody>(ctx, read_query);
  if (!body) co_return std::move(body.error());
  TRACE_INFO(kTarget, "Received search v1 query: {}", body->debug("SearchV1Query", true));
  // A body without a source is a knowledge-base search.
  const SearchSource source = body->source.value_or(SearchSource::KnowledgeBase);
  TRACE_INFO(kTarget, "Using search source: {}", ::search::name(source));
  TRACE_INFO(kTarget, "Using query understanding: {}", body->query_understanding.value_or(false) ? "true" : "false");
  if (source == SearchSource::KnowledgeBase) {
    auto answer = knowledge_base(ctx, *user, *body, SearchV1Response{});
    co_return co_await std::move(answer);
  }
  // Web and scholar need only the page. The id lists and purposes of the body are not passed to
  // their request.
  auto page = checked_page(*body);
  if (!page) co_return page.error().into_response();
  TRACE_DEBUG(kTarget, "Using pagination - limit: {}, offset: {}", page->first, page->second);
  // The knowledge base has returned above, so a source that is not Web is labelled scholar here
  // and read as scholar below.
  const char* label = source == SearchSource::Web ? "web" : "scholar";
  // The casts to unsigned need a page without negative values: -1 would turn into
  // 18446744073709551615.
  auto built = ::search::SearchBuilder()
                   .original_query(body->q)
                   .limit(static_cast<std::uint64_t>(page->first))
                   .offset(static_cast<std::uint64_t>(page->second))
                   .source(source)
                   .build();
  if (!built) {
    TRACE_FAILURE(kTarget, "Failed to build {} search query: {}", label, built.error().display());
    co_return fail(built.error().display());
  }
  auto execution = ::search::execute(std::move(*built));
  auto executed = co_await std::move(execution);
  if (!executed) co_return failed_search(kTarget, fmt::format("Failed to execute {} search", label), executed.error());
  SearchV1Response response;
  if (source == SearchSource::Web) {
    response.web_results = web_items(executed->get_web_results());
    // Counted on the finished array, so it equals the number of items sent.
    response.total_count = response.web_results.size();
    TRACE_INFO(kTarget, "Web search completed with {} results", response.total_count);
  } else {
    response.scholar_results = scholar_items(executed->get_scholar_results());
    response.total_count = response.scholar_results.size();
    TRACE_INFO(kTarget, "Scholar search completed with {} results", response.total_count);
  }
  co_return response::success(response.to_json(), "Search completed successfully").into_response();
}

J query_schema() {
  // Lists "null" beside the type, so the schema admits an explicit null as well as a missing key.
  auto nullable = [](const char* type, const char* text) {
    return J{{"type", J::array({type, "null"})}, {"description", text}};
  };
  // Among the lists only purposes is not nullable: SearchBody holds it as a plain vector with a
  // default, while the id lists are optionals.
  J props = {
      {"q", {{"type", "string"}, {"description", "Search query string"}}},
      {"source", nullable_ref("SearchSource", "Search source - knowledge base, web, or scholar")},
      {"return_type", nullable_ref("ReturnType", "Return type for knowledge base search")},
      {"user_ids", text_list_schema(true, "User IDs for filtering knowledge base search")},
      {"team_ids", text_list_schema(true, "Team IDs for filtering knowledge base search")},
      {"knowledge_base_ids", text_list_schema(true, "Knowledge base IDs for filtering")},
      {"purposes", text_list_schema(false, "Document purposes for filtering")},
      {"query_understanding", nullable("boolean", "query understanding")},
      {"return_raw_kb_results", nullable("boolean", "return raw knowledge base search results")},
  };
  return {{"allOf", J::array({nullable_ref(request::page::kSchemaName, "Pagination parameters"),
                              {{"type", "object"}, {"required", J::array({"q"})}, {"properties", std::move(props)}}})}};
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/search/v1";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Search API v1 endpoint\nHandles unified search across knowledge base, web, and scholar sources"},
      {"operationId", "search"},
      {"requestBody", {{"content", json_content("SearchV1Query")}, {"required", true}}},
      {"responses", {{"200", {{"description", "Search results"}}}}},
  };
  // The source names are written out by hand, so a new source has to be added here as well as to
  // the branches of the handler.
  op.schemas = {{"SearchV1Query", query_schema()},
                {"SearchSource", {{"type", "string"}, {"enum", J::array({"KnowledgeBase", "Web", "Scholar"})}}},
                {"ReturnType", return_type_schema()},
                {request::page::kSchemaName, request::page::pagination_schema()}};
  return {op, search};
}

}  // namespace server::routers::searches::search_v1
