#pragma once
// The vector store client of a knowledge-base search, from the configuration current at
// the call; clients with the same address, key and time-outs share one channel.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "search/error.hpp"
#include "search/kb_search/embeddings.hpp"
#include "search/types.hpp"
#include "search/search.hpp"
#include "vector_db/qdrant.hpp"

namespace search::kb_search {

// Made on the blocking pool at first use; the wait for the connection ends at the
// caller's stop.
boost::asio::awaitable<Result<vector_db::QdrantVectorDB>> search_client(std::chrono::milliseconds timeout);

// A level's vector query: its request made from the query embeddings, sent through
// `client`, the answer turned into hits. Runs on the blocking pool, to its end or until
// `stop` fires.
using PointQuery = Result<std::vector<KBSearchResult>> (*)(const vector_db::QdrantVectorDB& client,
                                                           const KBSearchParams& params,
                                                           const std::vector<std::string>& keywords,
                                                           const QueryEmbeddings& embeddings, std::stop_token stop);

// The steps both levels share up to their hits: the opening log line, the client, the
// test that the configured chunk collection exists (exact name; nothing when it does not),
// the listing's debug line where `log_collections` asks for it, the collection's
// description, the query embeddings made as its points were, `query`, and the drop of
// hits of inactive documents.
//
// The listing and then the read of the inactive documents are one job on the blocking
// pool, and the embeddings with the query (and the hits made of its answer) another. With
// the description kept from an earlier search, the second runs beside the first; the
// listing's verdict (its error, or the collection gone) still comes first and drops it.
boost::asio::awaitable<Result<std::optional<std::vector<KBSearchResult>>>> search_points(
    std::vector<std::string> queries, const std::vector<std::string>& keywords, const KBSearchParams& params,
    std::uint64_t limit, std::uint64_t offset, std::chrono::milliseconds timeout, const char* target,
    PointQuery query, bool log_collections = false);

inline Error from_vector_error(const vector_db::Error& e) { return general_error(e.text()); }

}  // namespace search::kb_search
