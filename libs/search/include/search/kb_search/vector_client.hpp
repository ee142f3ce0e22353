#pragma once
// The vector store client of a knowledge-base search, from the configuration current at
// the call; clients with the same address, key and time-outs share one channel.
#include <chrono>
#include <optional>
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

// The names of the vector store's collections; the listing runs on the blocking pool.
boost::asio::awaitable<Result<std::vector<std::string>>> collection_names(const vector_db::QdrantVectorDB& client);

// A level's vector query: its request made from the query embeddings, sent through
// `client`, the answer turned into hits. Takes its own copies: it may run as a task.
using PointQuery = boost::asio::awaitable<Result<std::vector<KBSearchResult>>> (*)(
    vector_db::QdrantVectorDB client, KBSearchParams params, std::vector<std::string> keywords,
    QueryEmbeddings embeddings);

// The steps both levels share up to their hits: the opening log line, the client, the
// test that the configured chunk collection exists (exact name; nothing when it does not),
// the listing's debug line where `log_collections` asks for it, the collection's
// description, the query embeddings made as its points were, `query`, and the drop of
// hits of inactive documents.
//
// With the description kept from an earlier search, the queries are embedded and the
// query is sent while the listing runs; the listing's verdict (its error, or the
// collection gone) still comes first and drops them.
boost::asio::awaitable<Result<std::optional<std::vector<KBSearchResult>>>> search_points(
    std::vector<std::string> queries, const std::vector<std::string>& keywords, const KBSearchParams& params,
    std::uint64_t limit, std::uint64_t offset, std::chrono::milliseconds timeout, const char* target,
    PointQuery query, bool log_collections = false);

inline Error from_vector_error(const vector_db::Error& e) { return general_error(e.text()); }

}  // namespace search::kb_search
