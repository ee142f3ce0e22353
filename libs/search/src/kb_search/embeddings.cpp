#include "search/kb_search/embeddings.hpp"

#include "blocking/job.hpp"
#include "search/embedding.hpp"
#include "tracing/tracing.hpp"

namespace search::kb_search {

namespace {

using Dense = Result<std::vector<float>>;
using Sparse = std::vector<Result<embedding::SparseQueryVector>>;

}  // namespace

Result<QueryEmbeddings> generate_embeddings_for_queries(const std::vector<std::string>& queries,
                                                        const vector_db::DocCollection& collection, const char* target,
                                                        std::stop_token stop) {
  TRACE_INFO(target, "Starting parallel embedding generation for {} queries", queries.size());
  TRACE_DEBUG(target, "Will generate both dense and sparse embeddings for semantic search");
  // The sparse vectors are made on another pool thread while the dense requests are out;
  // every dense request but the first goes out from a pool thread of its own.
  auto sparse = blocking::Job<Sparse>::start([queries, model = collection.sparse_model](std::stop_token) {
    Sparse out;
    for (const auto& q : queries) out.push_back(embedding::generate_sparse_embedding(q, model));
    return out;
  });
  std::vector<blocking::Job<Dense>> others;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    TRACE_DEBUG(target, "Generating embeddings for query: {}", queries[i]);
    if (i > 0)
      others.push_back(blocking::Job<Dense>::start(
          [q = queries[i]](std::stop_token stop) { return embedding::generate_dense_embedding(q, stop); }));
  }
  Dense first = queries.empty() ? Dense{} : embedding::generate_dense_embedding(queries.front(), stop);
  Sparse sparse_vectors = sparse.join(stop);
  // The first failure in query order, a query's sparse failure before its dense one.
  QueryEmbeddings out;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    auto& sparse_vector = sparse_vectors[i];
    if (!sparse_vector) return tl::unexpected(std::move(sparse_vector.error()));
    Dense vector = i == 0 ? std::move(first) : others[i - 1].join(stop);
    if (!vector) return tl::unexpected(std::move(vector.error()));
    // A model of another size than the collection's is the settings' to mend (its text names them).
    if (collection.vector_size != 0 && vector->size() != collection.vector_size) {
      Error mismatch = general_error(vector_db::dense_size_mismatch(collection, vector->size()));
      mismatch.fault = Fault::Setting;
      return tl::unexpected(std::move(mismatch));
    }
    TRACE_DEBUG(target, "Successfully processed embeddings - dense size: {}, sparse values: {}, sparse indices: {}",
                vector->size(), sparse_vector->values.size(), sparse_vector->indices.size());
    out.dense.push_back(std::move(*vector));
    out.sparse_values.push_back(std::move(sparse_vector->values));
    out.sparse_indices.push_back(std::move(sparse_vector->indices));
  }
  TRACE_INFO(target, "Completed parallel embedding generation for {} queries successfully", queries.size());
  TRACE_DEBUG(target, "Generated {} dense vectors and {} sparse vector pairs", out.dense.size(),
              out.sparse_values.size());
  return out;
}

}  // namespace search::kb_search
