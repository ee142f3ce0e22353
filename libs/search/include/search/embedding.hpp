#pragma once
// Query embeddings (dense from the embedding endpoint, sparse from the shared sparse
// embedder) and the reranking of chunk hits in the Qwen3 reranker's prompt format.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "search/error.hpp"
#include "search/types.hpp"

namespace search::embedding {

struct SparseQueryVector {
  std::vector<std::uint32_t> indices;  // the embedder's signed ids with their bits read as unsigned
  std::vector<float> values;
};

// Blocks until the endpoint answers or `stop` fires: for the blocking pool.
Result<std::vector<float>> generate_dense_embedding(const std::string& query, std::stop_token stop);
// Runs to its end on the calling thread, with the sparse model named `sparse_model` (the
// one the searched collection's points were made with).
Result<SparseQueryVector> generate_sparse_embedding(const std::string& query, const std::string& sparse_model);

inline constexpr const char* kDefaultInstruction =
    "Given a query, retrieve relevant documents that can help to answer the query";

std::string format_qwen3_query(const std::string& instruction, const std::string& query);
std::string format_qwen3_document(const std::string& text);

// Rescores the hits at the rerank endpoint, sorts them by that score and keeps those at
// or above the configured threshold, or the ten best when none reaches it.
boost::asio::awaitable<Result<std::vector<KBSearchResult>>> rerank_chunk_qwen3(
    std::vector<KBSearchResult> hits, std::string query, std::optional<std::string> instruction = std::nullopt);

}  // namespace search::embedding
