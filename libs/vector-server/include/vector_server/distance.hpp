#pragma once
// Similarity kernels: higher is always better, whatever the collection's distance.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "collections.pb.h"

namespace vector_server {

float dot(const float* a, const float* b, std::size_t n);
float neg_l2(const float* a, const float* b, std::size_t n);
float neg_l1(const float* a, const float* b, std::size_t n);

// Whether this machine's processor has the vector units the fast kernels are built for.
bool has_avx2();

// Scales the vector to unit length in place (zero vectors stay zero).
void normalize(float* v, std::size_t n);

using SimilarityFn = float (*)(const float*, const float*, std::size_t);
SimilarityFn similarity_for(qdrant::Distance distance);
// The score the protocol reports for an internal similarity.
float reported_score(qdrant::Distance distance, float similarity);

// Higher similarity first, lower slots first on ties: a strict order, so the k best
// are the same set however they are picked.
inline constexpr auto better_scored = [](const std::pair<float, std::uint32_t>& a,
                                         const std::pair<float, std::uint32_t>& b) {
  return a.first != b.first ? a.first > b.first : a.second < b.second;
};

// Raises `floor` to `score` unless it is higher already. Parts of a search split into
// slot ranges share the best k-th score any of them has reached this way: a point
// strictly below it has k better points elsewhere, so no part need keep it. A floor
// starts at kNoFloor.
inline constexpr float kNoFloor = -std::numeric_limits<float>::infinity();
inline void raise_floor(std::atomic<float>& floor, float score) {
  float seen = floor.load(std::memory_order_relaxed);
  while (score > seen && !floor.compare_exchange_weak(seen, score, std::memory_order_relaxed)) {}
}

// Keeps the `k` best (similarity, slot) pairs, best first; `ranked` false leaves the
// hundreds a fusion prefetch keeps unsorted, for a part of a search whose parts are
// merged and ranked afterwards.
inline void keep_best(std::vector<std::pair<float, std::uint32_t>>& scored, std::size_t k, bool ranked = true) {
  const auto kept = static_cast<std::ptrdiff_t>(std::min(k, scored.size()));
  if (k <= 64) {
    std::partial_sort(scored.begin(), scored.begin() + kept, scored.end(), better_scored);
  } else {
    // Selecting first and sorting only the kept part beats a partial sort's heap there.
    std::nth_element(scored.begin(), scored.begin() + kept, scored.end(), better_scored);
    if (ranked) std::sort(scored.begin(), scored.begin() + kept, better_scored);
  }
  scored.resize(static_cast<std::size_t>(kept));
}

}  // namespace vector_server
