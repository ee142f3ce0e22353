#pragma once
// Chunk-level hybrid search: one fused query over the chunk points, hits deduplicated by
// text, reranked against the original query, then paged.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "points.pb.h"
#include "search/kb_search/embeddings.hpp"
#include "search/search.hpp"

namespace search::kb_search::search_chunk {

qdrant::QueryPoints build_search_query(const KBSearchParams& params, const std::vector<std::string>& keywords,
                                       const QueryEmbeddings& embeddings);

// Keeps the first (best-ranked) hit of each text.
std::vector<KBSearchResult> process_search_results(std::vector<KBSearchResult> hits);

boost::asio::awaitable<Result<std::vector<KBSearchResult>>> knowledge_base_search(
    std::string original_query, std::vector<std::string> queries, std::vector<std::string> keywords,
    KBSearchParams params, std::uint64_t limit, std::uint64_t offset);

}  // namespace search::kb_search::search_chunk
