#include "vector_server/distance.hpp"

#include <cmath>

namespace vector_server {

// Several accumulators let the compiler vectorise without relaxing float semantics
// globally; target clones pick the widest unit the machine has at load time.
__attribute__((target_clones("avx2", "default"))) float dot(const float* a, const float* b, std::size_t n) {
  float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (std::size_t j = 0; j < 8; ++j) acc[j] += a[i + j] * b[i + j];
  float s = 0;
  for (; i < n; ++i) s += a[i] * b[i];
  for (float v : acc) s += v;
  return s;
}

__attribute__((target_clones("avx2", "default"))) float neg_l2(const float* a, const float* b, std::size_t n) {
  float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (std::size_t j = 0; j < 8; ++j) {
      float d = a[i + j] - b[i + j];
      acc[j] += d * d;
    }
  float s = 0;
  for (; i < n; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  for (float v : acc) s += v;
  return -std::sqrt(s);
}

float neg_l1(const float* a, const float* b, std::size_t n) {
  float s = 0;
  for (std::size_t i = 0; i < n; ++i) s += std::fabs(a[i] - b[i]);
  return -s;
}

void normalize(float* v, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(v[i]) * v[i];
  if (s <= 0) return;
  float inv = static_cast<float>(1.0 / std::sqrt(s));
  for (std::size_t i = 0; i < n; ++i) v[i] *= inv;
}

SimilarityFn similarity_for(qdrant::Distance distance) {
  switch (distance) {
    case qdrant::Euclid: return neg_l2;
    case qdrant::Manhattan: return neg_l1;
    default: return dot;
  }
}

float reported_score(qdrant::Distance distance, float similarity) {
  return distance == qdrant::Euclid || distance == qdrant::Manhattan ? -similarity : similarity;
}

}  // namespace vector_server
