/*
 * Searches the knowledge base with one hit per document. knowledge_base_search passes query_groups
 * to search_points, which embeds the queries, calls it on the blocking pool and drops inactive
 * documents from its hits. query_groups builds a grouped request, sends it through send_query and
 * flattens the returned groups into a plain list. Paging comes last and in memory, because limit
 * and offset never reach the request.
 */
#include "search/kb_search/search_document.hpp"

#include "search/kb_search/hits.hpp"
#include "search/kb_search/query_parts.hpp"
#include "send_query.hpp"
#include "search/kb_search/vector_client.hpp"
#include "tracing/tracing.hpp"

namespace search::kb_search::search_document {

namespace {

constexpr const char* kTarget = "search::kb_search::search_document";
constexpr std::chrono::milliseconds kTimeout{5'000};
// With one point per group, a search yields at most 100 documents, whatever limit the caller
// gives; paging only cuts within these.
constexpr std::uint64_t kGroups = 100;

}  // namespace

qdrant::QueryPointGroups build_search_query(const KBSearchParams& params, const std::vector<std::string>& keywords,
                                            const QueryEmbeddings& embeddings) {
  qdrant::QueryPointGroups request;
  fill_hybrid_request(request, params, keywords, embeddings, kTarget, "Using document-level search granularity");
  // Grouping by document with a group size of 1 keeps just the best-scoring point of each
  // document, so one long document cannot fill the list with its chunks.
  request.set_group_by("document_id");
  request.set_group_size(1);
  request.set_limit(kGroups);
  // The level is checked first so that the request is rendered as text only when the line will be
  // logged.
  if (tracing::enabled(spdlog::level::debug, kTarget))
    TRACE_DEBUG(kTarget, "Document-level search query: {}", request.ShortDebugString());
  return request;
}

std::vector<KBSearchResult> process_search_results(qdrant::QueryGroupsResponse response) {
  TRACE_INFO(kTarget, "Transforming raw results into SearchResult structs");
  std::vector<KBSearchResult> out;
  // A response without a result gives an empty list, not an error. Hits keep the order of the
  // server's groups, and each is moved out, so the response is spent afterwards.
  if (response.has_result())
    for (auto& group : *response.mutable_result()->mutable_groups())
      for (auto& hit : *group.mutable_hits()) out.push_back(hit_from_point(std::move(hit), kTarget));
  TRACE_INFO(kTarget, "Successfully processed {} search results", out.size());
  log_full_results(out, kTarget);
  return out;
}

namespace {

Result<std::vector<KBSearchResult>> query_groups(const vector_db::QdrantVectorDB& client, const KBSearchParams& params,
                                                 const std::vector<std::string>& keywords,
                                                 const QueryEmbeddings& embeddings, std::stop_token stop) {
  auto request = build_search_query(params, keywords, embeddings);
  auto response = send_query(client, request, &vector_db::QdrantVectorDB::query_groups, kTarget, std::move(stop));
  if (!response) return tl::unexpected(std::move(response.error()));
  TRACE_INFO(kTarget, "Search completed successfully");
  TRACE_DEBUG(kTarget, "search_results count: {}", response->has_result() ? response->result().groups_size() : 0);
  auto hits = process_search_results(std::move(*response));
  TRACE_DEBUG(kTarget, "processed results count: {}", hits.size());
  return hits;
}

}  // namespace

boost::asio::awaitable<Result<std::vector<KBSearchResult>>> knowledge_base_search(
    std::string /*original_query: document hits are not reranked*/, std::vector<std::string> queries,
    std::vector<std::string> keywords, KBSearchParams params, std::uint64_t limit, std::uint64_t offset) {
  // keywords and params go by reference; they live in this coroutine's frame, which outlasts the
  // awaited call.
  auto active = co_await search_points(std::move(queries), keywords, params, limit, offset, kTimeout, kTarget,
                                       &query_groups, true);
  if (!active) co_return tl::unexpected(std::move(active.error()));
  // An empty optional means the collection does not exist, which callers see as a search without
  // hits.
  if (!*active) co_return std::vector<KBSearchResult>{};
  auto page = paginate_results(std::move(**active), offset, limit);
  TRACE_DEBUG(kTarget, "results_paginated length: {}", page.size());
  co_return page;
}

}  // namespace search::kb_search::search_document
