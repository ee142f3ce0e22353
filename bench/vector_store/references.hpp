#pragma once
// In-process dense indexes the server is compared with, built over the same points
// with the server's graph settings (M, construction list, default search list).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataset.hpp"
#include "vector_server/dense_space.hpp"

namespace bench {

constexpr std::size_t kGraphM = vector_server::HnswParams{}.m;
constexpr std::size_t kGraphEfConstruction = vector_server::HnswParams{}.ef_construction;
// The server's search list for a graph of `points`.
inline std::size_t graph_ef(std::size_t points) { return vector_server::default_search_list(points); }

class DenseReference {
 public:
  virtual ~DenseReference() = default;
  virtual std::string name() const = 0;
  // Best k points whose knowledge base is in `allowed` (all when empty), best first.
  virtual std::vector<std::size_t> search(const float* query, std::size_t k,
                                          const std::vector<std::int64_t>& allowed) = 0;
};

// Graph searches cannot filter here, so they post-filter: they ask for enough
// candidates that k allowed ones are expected among them, with a list that long.
std::size_t post_filter_candidates(std::size_t k, double selectivity, std::size_t n);

std::unique_ptr<DenseReference> make_hnswlib(const Data& d, std::size_t threads);
std::unique_ptr<DenseReference> make_faiss_hnsw(const Data& d, std::size_t threads);
// Exact scan; filtered searches hand FAISS an id selector, so only allowed points are scored.
std::unique_ptr<DenseReference> make_faiss_flat(const Data& d);

}  // namespace bench
