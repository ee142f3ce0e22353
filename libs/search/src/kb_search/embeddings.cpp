#include "search/kb_search/embeddings.hpp"

#include <exception>

#include "../started_task.hpp"
#include "search/embedding.hpp"
#include "search/runtime.hpp"
#include "tracing/tracing.hpp"

namespace search::kb_search {

namespace asio = boost::asio;

namespace {

struct OneQuery {
  std::vector<float> dense;
  embedding::SparseQueryVector sparse;
};

// The dense request goes out first; the sparse model runs here while it is in flight. A
// sparse failure ends the pair at once and the dense request is cancelled.
// Takes its own copy of the collection: a task may outlive the step that started it.
asio::awaitable<Result<OneQuery>> embed_query(std::string query, vector_db::DocCollection collection,
                                              const char* target) {
  TRACE_DEBUG(target, "Generating embeddings for query: {}", query);
  auto dense = detail::StartedTask<Result<std::vector<float>>>::start(runtime::search_runtime(),
                                                                     embedding::generate_dense_embedding(query));
  auto sparse = embedding::generate_sparse_embedding(query, collection.sparse_model);
  if (!sparse) co_return tl::unexpected(std::move(sparse.error()));
  Result<std::vector<float>> vector;
  try {
    vector = co_await dense.wait();
  } catch (...) {
    co_return tl::unexpected(general_error("embedding task failed: " + detail::ended_text(std::current_exception())));
  }
  if (!vector) co_return tl::unexpected(std::move(vector.error()));
  if (collection.vector_size != 0 && vector->size() != collection.vector_size)
    co_return tl::unexpected(general_error(vector_db::dense_size_mismatch(collection, vector->size())));
  co_return OneQuery{std::move(*vector), std::move(*sparse)};
}

}  // namespace

asio::awaitable<Result<QueryEmbeddings>> generate_embeddings_for_queries(std::vector<std::string> queries,
                                                                         vector_db::DocCollection collection,
                                                                         const char* target) {
  TRACE_INFO(target, "Starting parallel embedding generation for {} queries", queries.size());
  TRACE_DEBUG(target, "Will generate both dense and sparse embeddings for semantic search");
  // On the search runtime: a task left at a first failure is cancelled and may end after
  // the caller's io context is gone.
  std::vector<detail::StartedTask<Result<OneQuery>>> tasks;
  tasks.reserve(queries.size());
  for (auto& q : queries)
    tasks.push_back(detail::StartedTask<Result<OneQuery>>::start(runtime::search_runtime(),
                                                                 embed_query(std::move(q), collection, target)));
  QueryEmbeddings out;
  for (auto& task : tasks) {
    Result<OneQuery> one;
    try {
      one = co_await task.wait();
    } catch (...) {
      co_return tl::unexpected(general_error("embedding task failed: " + detail::ended_text(std::current_exception())));
    }
    if (!one) co_return tl::unexpected(std::move(one.error()));
    TRACE_DEBUG(target, "Successfully processed embeddings - dense size: {}, sparse values: {}, sparse indices: {}",
                one->dense.size(), one->sparse.values.size(), one->sparse.indices.size());
    out.dense.push_back(std::move(one->dense));
    out.sparse_values.push_back(std::move(one->sparse.values));
    out.sparse_indices.push_back(std::move(one->sparse.indices));
  }
  TRACE_INFO(target, "Completed parallel embedding generation for {} queries successfully", tasks.size());
  TRACE_DEBUG(target, "Generated {} dense vectors and {} sparse vector pairs", out.dense.size(),
              out.sparse_values.size());
  co_return out;
}

}  // namespace search::kb_search
