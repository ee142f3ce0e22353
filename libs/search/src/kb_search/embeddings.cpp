#include "search/kb_search/embeddings.hpp"

#include <exception>

#include "../started_task.hpp"
#include "search/embedding.hpp"
#include "search/runtime.hpp"
#include "tracing/tracing.hpp"

namespace search::kb_search {

namespace asio = boost::asio;

asio::awaitable<Result<QueryEmbeddings>> generate_embeddings_for_queries(std::vector<std::string> queries,
                                                                         vector_db::DocCollection collection,
                                                                         const char* target) {
  TRACE_INFO(target, "Starting parallel embedding generation for {} queries", queries.size());
  TRACE_DEBUG(target, "Will generate both dense and sparse embeddings for semantic search");
  // Every dense request goes out first, on the search runtime: one left behind at a first
  // failure is cancelled and may end after the caller's io context is gone.
  std::vector<detail::StartedTask<Result<std::vector<float>>>> dense;
  dense.reserve(queries.size());
  for (const auto& q : queries) {
    TRACE_DEBUG(target, "Generating embeddings for query: {}", q);
    dense.push_back(detail::StartedTask<Result<std::vector<float>>>::start(runtime::search_runtime(),
                                                                          embedding::generate_dense_embedding(q)));
  }
  // The sparse vectors are made here while the dense requests are in flight; a query's
  // sparse failure is its failure, and the first failure in query order ends the step.
  QueryEmbeddings out;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    auto sparse = embedding::generate_sparse_embedding(queries[i], collection.sparse_model);
    if (!sparse) co_return tl::unexpected(std::move(sparse.error()));
    Result<std::vector<float>> vector;
    try {
      vector = co_await dense[i].wait();
    } catch (...) {
      co_return tl::unexpected(general_error("embedding task failed: " + detail::ended_text(std::current_exception())));
    }
    if (!vector) co_return tl::unexpected(std::move(vector.error()));
    if (collection.vector_size != 0 && vector->size() != collection.vector_size)
      co_return tl::unexpected(general_error(vector_db::dense_size_mismatch(collection, vector->size())));
    TRACE_DEBUG(target, "Successfully processed embeddings - dense size: {}, sparse values: {}, sparse indices: {}",
                vector->size(), sparse->values.size(), sparse->indices.size());
    out.dense.push_back(std::move(*vector));
    out.sparse_values.push_back(std::move(sparse->values));
    out.sparse_indices.push_back(std::move(sparse->indices));
  }
  TRACE_INFO(target, "Completed parallel embedding generation for {} queries successfully", queries.size());
  TRACE_DEBUG(target, "Generated {} dense vectors and {} sparse vector pairs", out.dense.size(),
              out.sparse_values.size());
  co_return out;
}

}  // namespace search::kb_search
