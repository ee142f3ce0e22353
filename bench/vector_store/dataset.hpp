#pragma once
// Generated chunk points and queries for the vector-store benchmark, and the exact
// answers every measured side is scored against (filter first, then every allowed
// point scored).
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bench {

constexpr std::size_t kDim = 384;
constexpr std::size_t kSparseNnz = 60;
constexpr std::int64_t kKnowledgeBases = 100;  // one knowledge base holds ~1 % of the points
constexpr std::size_t kChunksPerDocument = 20;

using SparsePairs = std::vector<std::pair<std::uint32_t, float>>;

struct Data {
  std::size_t n = 0;
  std::vector<std::string> ids;
  std::vector<float> dense;  // unit length, n x kDim
  std::vector<SparsePairs> sparse;
  std::vector<std::int64_t> kb;  // 1..kKnowledgeBases, the same for a document's chunks
  std::unordered_map<std::uint32_t, double> df;
};

Data generate(std::size_t n);

// Knowledge bases first..first+count-1 (wrapping): count percent of the points.
std::vector<std::int64_t> kb_range(std::int64_t first, std::int64_t count);

struct Query {
  std::vector<float> dense;  // unit length
  SparsePairs sparse;
  std::int64_t kb_first;  // where each filtered kind's knowledge-base range starts
};

std::vector<Query> make_queries(const Data& d, std::size_t count);

// (score, point) best first; ties by point id, as the server breaks them.
using Ranked = std::vector<std::pair<float, std::size_t>>;

// Exact answers for one query. `allowed` holds the knowledge bases a filter lets
// through (empty: no filter).
class Exact {
 public:
  Exact(const Data& d, const Query& q);
  Ranked dense(const std::vector<std::int64_t>& allowed, std::size_t k) const;
  Ranked sparse(const std::vector<std::int64_t>& allowed, std::size_t k) const;
  // Prefetch of `each` per vector fused by rank into `fused`, then fused once more
  // on its own, as the knowledge-base search nests it.
  Ranked hybrid(const std::vector<std::int64_t>& allowed, std::size_t each, std::size_t fused) const;

 private:
  const Data& d_;
  std::vector<float> dense_scores_;
  std::vector<std::pair<std::size_t, float>> sparse_scores_;  // points sharing a term only
};

double recall_at(const std::vector<std::string>& got, const Ranked& truth, const Data& d, std::size_t k);

}  // namespace bench
