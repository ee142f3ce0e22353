/*
 * Searches the knowledge base chunk by chunk: it queries Qdrant, removes repeated texts, reranks
 * what is left and returns one page. The shared search_points drives the query through the
 * query_points callback and hands back the hits, or nothing. Duplicates go before reranking, so
 * that the model does not score the same text twice, and paging comes last, because reranking
 * changes both the order and the number of hits.
 */
#include "search/kb_search/search_chunk.hpp"

#include <unordered_set>

#include "search/embedding.hpp"
#include "search/kb_search/hits.hpp"
#include "search/kb_search/query_parts.hpp"
#include "send_query.hpp"
#include "search/kb_search/vector_client.hpp"
#include "tracing/tracing.hpp"

namespace search::kb_search::search_chunk {

namespace {

constexpr const char* kTarget = "search::kb_search::search_chunk";
constexpr std::chrono::milliseconds kTimeout{30'000};
constexpr std::uint64_t kLimit = 100;

}  // namespace

qdrant::QueryPoints build_search_query(const KBSearchParams& params, const std::vector<std::string>& keywords,
                                       const QueryEmbeddings& embeddings) {
  qdrant::QueryPoints request;
  fill_hybrid_request(request, params, keywords, embeddings, kTarget, "Using chunk-level search granularity");
  request.set_limit(kLimit);
  return request;
}

// The first hit of each text wins and the order is kept: texts A, B, A give the flags true, true,
// false and the result A, B.
std::vector<KBSearchResult> process_search_results(std::vector<KBSearchResult> hits) {
  TRACE_INFO(kTarget, "Transforming raw results into SearchResult structs");
  // Views of the texts where they stand, which stay in place until every hit is decided;
  // each text is hashed once.
  std::unordered_set<std::string_view> seen(hits.size());
  std::vector<bool> first(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    first[i] = seen.insert(hits[i].text).second;
    if (!first[i]) TRACE_DEBUG(kTarget, "Skipping duplicate text: {}", hits[i].text);
  }
  std::vector<KBSearchResult> out;
  out.reserve(seen.size());
  // Moving starts only after the loop above has finished, since moving a string earlier could
  // leave its view in `seen` dangling.
  for (std::size_t i = 0; i < hits.size(); ++i)
    if (first[i]) out.push_back(std::move(hits[i]));
  TRACE_INFO(kTarget, "Successfully processed {} search results", out.size());
  log_full_results(out, kTarget);
  return out;
}

namespace {

// Passed to search_points as a function pointer, so its signature has to stay what that function
// expects.
Result<std::vector<KBSearchResult>> query_points(const vector_db::QdrantVectorDB& client, const KBSearchParams& params,
                                                 const std::vector<std::string>& keywords,
                                                 const QueryEmbeddings& embeddings, std::stop_token stop) {
  auto request = build_search_query(params, keywords, embeddings);
  auto response = send_query(client, request, &vector_db::QdrantVectorDB::query, kTarget, std::move(stop));
  if (!response) return tl::unexpected(std::move(response.error()));
  TRACE_INFO(kTarget, "Search completed - found {} results", response->result_size());
  std::vector<KBSearchResult> hits;
  hits.reserve(static_cast<std::size_t>(response->result_size()));
  for (auto& point : *response->mutable_result()) hits.push_back(hit_from_point(std::move(point), kTarget));
  return hits;
}

}  // namespace

boost::asio::awaitable<Result<std::vector<KBSearchResult>>> knowledge_base_search(
    std::string original_query, std::vector<std::string> queries, std::vector<std::string> keywords,
    KBSearchParams params, std::uint64_t limit, std::uint64_t offset) {
  auto active =
      co_await search_points(std::move(queries), keywords, params, limit, offset, kTimeout, kTarget, &query_points);
  if (!active) co_return tl::unexpected(std::move(active.error()));
  // The outer layer is the error and the inner one an optional: no value there is a successful
  // search without hits.
  if (!*active) co_return std::vector<KBSearchResult>{};
  auto unique = process_search_results(std::move(**active));
  // Hits are scored against the original query, not against the queries used for the search.
  auto reranked = co_await embedding::rerank_chunk_qwen3(std::move(unique), std::move(original_query));
  if (!reranked) co_return tl::unexpected(std::move(reranked.error()));
  // The page counts reranked hits: if none passed the threshold and 10 were kept, offset 10 gives
  // an empty page.
  co_return paginate_results(std::move(*reranked), offset, limit);
}

}  // namespace search::kb_search::search_chunk
