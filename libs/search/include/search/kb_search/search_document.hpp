#pragma once
// Document-level hybrid search: the same fused query grouped by document, one hit per
// document, paged without reranking.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "points.pb.h"
#include "search/kb_search/embeddings.hpp"
#include "search/search.hpp"

namespace search::kb_search::search_document {

qdrant::QueryPointGroups build_search_query(const KBSearchParams& params, const std::vector<std::string>& keywords,
                                            const QueryEmbeddings& embeddings);

// One hit per returned point: groups in order, hits of a group in order.
std::vector<KBSearchResult> process_search_results(qdrant::QueryGroupsResponse response);

boost::asio::awaitable<Result<std::vector<KBSearchResult>>> knowledge_base_search(
    std::string original_query, std::vector<std::string> queries, std::vector<std::string> keywords,
    KBSearchParams params, std::uint64_t limit, std::uint64_t offset);

}  // namespace search::kb_search::search_document
