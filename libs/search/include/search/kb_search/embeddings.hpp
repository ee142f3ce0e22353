#pragma once
// The dense and sparse embeddings of every query of one search, computed in parallel.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "search/error.hpp"
#include "vector_db/qdrant.hpp"

namespace search::kb_search {

// Entry i of each list belongs to query i.
struct QueryEmbeddings {
  std::vector<std::vector<float>> dense;
  std::vector<std::vector<float>> sparse_values;
  std::vector<std::vector<std::uint32_t>> sparse_indices;
};

// Every query's dense request is sent before the first is awaited, and the sparse
// vectors are made meanwhile on the awaiting executor (the search runtime: the sparse
// model's work stays off the caller's threads); the first failure in query order fails
// the whole step. The vectors are made as `collection`'s points were: dense ones of its
// size (another size fails the step), sparse ones with its model. Log lines carry
// `target`. Takes its own copy of the collection: it may run as a task of its own.
boost::asio::awaitable<Result<QueryEmbeddings>> generate_embeddings_for_queries(std::vector<std::string> queries,
                                                                                 vector_db::DocCollection collection,
                                                                                 const char* target);

}  // namespace search::kb_search
