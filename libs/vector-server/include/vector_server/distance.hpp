#pragma once
// Similarity kernels: higher is always better, whatever the collection's distance.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "collections.pb.h"

namespace vector_server {

float dot(const float* a, const float* b, std::size_t n);
float neg_l2(const float* a, const float* b, std::size_t n);
float neg_l1(const float* a, const float* b, std::size_t n);

// Scales the vector to unit length in place (zero vectors stay zero).
void normalize(float* v, std::size_t n);

using SimilarityFn = float (*)(const float*, const float*, std::size_t);
SimilarityFn similarity_for(qdrant::Distance distance);
// The score the protocol reports for an internal similarity.
float reported_score(qdrant::Distance distance, float similarity);

// Keeps the `k` best (similarity, slot) pairs, best first, lower slots first on ties.
inline void keep_best(std::vector<std::pair<float, std::uint32_t>>& scored, std::size_t k) {
  auto better = [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  const auto kept = static_cast<std::ptrdiff_t>(std::min(k, scored.size()));
  if (k <= 64) {
    std::partial_sort(scored.begin(), scored.begin() + kept, scored.end(), better);
  } else {
    // Prefetches for fusion keep hundreds: selecting first and sorting only the kept
    // part beats a partial sort's heap there.
    std::nth_element(scored.begin(), scored.begin() + kept, scored.end(), better);
    std::sort(scored.begin(), scored.begin() + kept, better);
  }
  scored.resize(static_cast<std::size_t>(kept));
}

}  // namespace vector_server
