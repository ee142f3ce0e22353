#pragma once
// The vector store client of a knowledge-base search, from the configuration current at
// the call; clients with the same address, key and time-outs share one channel.
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "search/error.hpp"
#include "search/kb_search/embeddings.hpp"
#include "search/search.hpp"
#include "vector_db/qdrant.hpp"

namespace search::kb_search {

Result<vector_db::QdrantVectorDB> search_client(std::chrono::milliseconds timeout);

// Whether the configured chunk collection exists (exact name); the listing runs on the
// blocking pool.
boost::asio::awaitable<Result<bool>> chunk_collection_exists(const vector_db::QdrantVectorDB& client,
                                                             const std::string& configured_name);

struct PreparedSearch {
  vector_db::QdrantVectorDB client;
  QueryEmbeddings embeddings;
};

// The steps both levels share before their query: the opening log line, the client, the
// test that the configured chunk collection exists (nothing when it does not) and the
// query embeddings.
boost::asio::awaitable<Result<std::optional<PreparedSearch>>> prepare_search(
    std::vector<std::string> queries, const std::vector<std::string>& keywords, const KBSearchParams& params,
    std::uint64_t limit, std::uint64_t offset, std::chrono::milliseconds timeout, const char* target);

inline Error from_vector_error(const vector_db::Error& e) { return general_error(e.text()); }

}  // namespace search::kb_search
