#pragma once
// The dense and sparse embeddings of every query of one search, computed in parallel.
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "search/error.hpp"
#include "vector_db/qdrant.hpp"

namespace search::kb_search {

// Entry i of each list belongs to query i.
struct QueryEmbeddings {
  std::vector<std::vector<float>> dense;
  std::vector<std::vector<float>> sparse_values;
  std::vector<std::vector<std::uint32_t>> sparse_indices;
};

// Runs on the blocking pool, to its end or until `stop` fires. Every query's dense request
// is out before the first answer is read, and the sparse vectors are made meanwhile on
// another pool thread; the first failure in query order fails the whole step. The vectors
// are made as `collection`'s points were: dense ones of its size (another size fails the
// step), sparse ones with its model. Log lines carry `target`.
Result<QueryEmbeddings> generate_embeddings_for_queries(const std::vector<std::string>& queries,
                                                        const vector_db::DocCollection& collection, const char* target,
                                                        std::stop_token stop);

}  // namespace search::kb_search
