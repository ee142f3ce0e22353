/*
 * Answers POST /search with one knowledge-base search limited to what the caller may read,
 * returned as a list of joined hits. The handler reads the caller and the body, derives the plan,
 * loads the scope on the blocking pool, then builds and executes the search, leaving at the first
 * step that fails. The hits go to chunk_level when the body asks for chunks and otherwise to
 * document_level, which runs on the blocking pool because its join queries the database.
 */
#include <map>

#include "blocking/pool.hpp"
#include "request.hpp"
#include "routes.hpp"
#include "search/utils.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::searches::search {
namespace {

constexpr const char* kTarget = "server::routers::search::search";
namespace sj = ::utils::strict_json;
using J = nlohmann::ordered_json;

sj::Result<SearchBody> read_query(const sj::Value& value) { return read_search_body(value, "SearchQuery", false); }

using ScoreKey = std::pair<std::string, std::optional<std::int32_t>>;

// Chunk level: the score of each (document, chunk index) from the hits; a later hit wins.
std::map<ScoreKey, float> score_map(const std::vector<::search::KBResultTuple>& hits) {
  std::map<ScoreKey, float> out;
  for (const auto& h : hits) {
    // A hit without a score adds nothing, and leaves an earlier score of the same key in place.
    if (!h.score) continue;
    std::optional<std::int32_t> index;
    if (h.chunk_index) index = static_cast<std::int32_t>(*h.chunk_index);
    // The id is stored as text because the loaded document's id is compared with it. Hits (7, 2,
    // 0.4) and (7, 2, 0.9) leave one entry {"7", 2} with 0.9.
    out[{std::to_string(h.document_id), index}] = *h.score;
  }
  return out;
}

// The loaded pairs carry no score, so each one is found again by document id and chunk index
// rather than by its position in hits.
asio::awaitable<Response> chunk_level(const seaorm_db::DatabaseConnection& db,
                                      const std::vector<::search::KBResultTuple>& hits) {
  TRACE_DEBUG(kTarget, "Fetching chunk details for search results");
  const auto scores = score_map(hits);
  std::vector<::search::utils::DetailHit> wanted;
  for (const auto& h : hits) wanted.push_back({h.document_id, h.chunk_index, h.score});
  auto loading = ::search::utils::get_document_detail(std::move(wanted), db);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return internal(loaded.error().message).into_response();
  std::vector<JoinedHit> items;
  for (auto& pair : *loaded) {
    std::optional<std::int32_t> index;
    // A pair without a chunk row keeps an empty index, which matches only hits that had no chunk
    // index.
    if (pair.second) index = pair.second->chunk_index;
    // The lookup has to come before the move of pair.first below, since its id is part of the key.
    auto score = scores.find({pair.first.id, index});
    items.push_back({std::move(pair.first), std::move(pair.second),
                     score == scores.end() ? std::nullopt : std::optional<float>(score->second)});
  }
  TRACE_INFO(kTarget, "Successfully retrieved {} chunks with their document details", items.size());
  co_return response::success(to_json(items), "Success").into_response();
}

Response document_level(const seaorm_db::DatabaseConnection& db, const std::vector<::search::KBResultTuple>& hits) {
  TRACE_DEBUG(kTarget, "Fetching document details for {} documents", hits.size());
  auto joined = join_hits(db, hits, kTarget);
  if (!joined) return joined.error().into_response();
  std::vector<JoinedHit> kept;
  for (auto& item : *joined) {
    // A hit without a chunk row is dropped. Moving items out leaves the size of joined unchanged,
    // so the log below still reports the total before filtering.
    if (item.chunk) kept.push_back(std::move(item));
  }
  TRACE_INFO(kTarget,
             "Filtered document search results - total: {}, with chunks: {}, first doc_id: {}, last doc_id: {}",
             joined->size(), kept.size(), kept.empty() ? "None" : kept.front().doc.id,
             kept.empty() ? "None" : kept.back().doc.id);
  return response::success(to_json(kept), "Success").into_response();
}

asio::awaitable<Response> search(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto body = request::extractor::strict_body<SearchBody>(ctx, read_query);
  if (!body) co_return std::move(body.error());
  TRACE_INFO(kTarget, "Received search query: {}", body->debug("SearchQuery", false));
  auto plan = kb_plan(*body, kTarget);
  if (!plan) co_return plan.error().into_response();
  // An absent return_type is unequal to Chunk, so it takes the document path.
  const bool chunks = body->return_type == ReturnType::Chunk;
  TRACE_INFO(kTarget, "Building search query with granularity: {}",
             body->return_type ? (chunks ? "Some(Chunk)" : "Some(Doc)") : "None");
  // The lambda owns copies of the connection and the user, so the work on the pool refers to
  // nothing in this frame.
  auto read_scope = [db = ctx.state->db, user = *user] { return caller_scope(db, user); };
  auto scope = co_await blocking::run(read_scope);
  if (!scope) co_return scope.error().into_response();
  auto built = kb_search_request(*body, *plan, std::move(*scope));
  // A request that cannot be built is answered through internal, while a failed execution goes
  // through failed_search, which chooses the answer by whose fault it was.
  if (!built) {
    TRACE_FAILURE(kTarget, "Failed to build search query: {}", built.error().display());
    co_return internal(built.error().display()).into_response();
  }
  auto execution = ::search::execute(std::move(*built));
  auto executed = co_await std::move(execution);
  if (!executed) co_return failed_search(kTarget, "Failed to execute search", executed.error());
  const auto hits = executed->get_kb_result_tuples();
  TRACE_DEBUG(kTarget, "Found {} search results", hits.size());
  if (chunks) {
    // chunk_level takes hits and the connection by reference; hits stays alive because this
    // coroutine waits for the answer before it ends.
    auto answer = chunk_level(ctx.state->db, hits);
    co_return co_await std::move(answer);
  }
  auto join = [db = ctx.state->db, hits] { return document_level(db, hits); };
  co_return co_await blocking::run(join);
}

J query_schema() {
  J props = {{"q", {{"type", "string"}}},
             {"return_type", nullable_ref("ReturnType")},
             {"user_ids", text_list_schema(true)},
             {"team_ids", text_list_schema(true)},
             {"knowledge_base_ids", text_list_schema(true)},
             {"purposes", text_list_schema(false)}};
  // allOf puts the shared page fields beside the search fields in one object; only q is required.
  return {{"allOf", J::array({nullable_ref(request::page::kSchemaName),
                              {{"type", "object"}, {"required", J::array({"q"})}, {"properties", std::move(props)}}})}};
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/search";
  op.methods = {http::verb::post};
  op.operation = {
      {"operationId", "search"},
      {"requestBody", {{"content", json_content("SearchQuery")}, {"required", true}}},
      {"responses", {{"200", {{"description", ""}, {"content", {{"application/json", {{"schema", J::object()}}}}}}}}},
  };
  op.schemas = {{"SearchQuery", query_schema()},
                {"ReturnType", return_type_schema()},
                {request::page::kSchemaName, request::page::pagination_schema()}};
  return {op, search};
}

}  // namespace server::routers::searches::search
