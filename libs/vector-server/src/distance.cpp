/*
 * Scores pairs of float vectors so that a larger result means a closer match for every metric:
 * distances are negated, and reported_score turns them back for display. Dot product and Euclidean
 * distance go through kernels picked by processor, all behind one function type that
 * similarity_for hands out.
 */
#include "vector_server/distance.hpp"

#include <cmath>

#include <immintrin.h>

namespace vector_server {

namespace {

// Portable kernels: several accumulators let the compiler vectorise without relaxing
// float semantics globally.
float dot_portable(const float* a, const float* b, std::size_t n) {
  // For n = 19 the eight sums take 16 elements in two rounds and the tail loop takes the last 3.
  // Kernels add in different orders, so their results can differ in the last digits.
  float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (std::size_t j = 0; j < 8; ++j) acc[j] += a[i + j] * b[i + j];
  float s = 0;
  for (; i < n; ++i) s += a[i] * b[i];
  for (float v : acc) s += v;
  return s;
}

float l2_squared_portable(const float* a, const float* b, std::size_t n) {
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
  return s;
}

// Folds eight lanes to four, two and one: 1 to 8 become 6, 8, 10, 12, then 16 and 20, then 36.
__attribute__((target("avx2,fma"))) float horizontal_sum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// Four independent fused multiply-add chains hide the instruction's latency; a graph
// walk spends most of its time here.
__attribute__((target("avx2,fma"))) float dot_avx2(const float* a, const float* b, std::size_t n) {
  // For n = 45, 32 elements go through the four chains, 8 through the single-register loop and 5
  // through the scalar tail.
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
    s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
  }
  for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  float s = horizontal_sum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

__attribute__((target("avx2,fma"))) float l2_squared_avx2(const float* a, const float* b, std::size_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    s0 = _mm256_fmadd_ps(d0, d0, s0);
    s1 = _mm256_fmadd_ps(d1, d1, s1);
  }
  for (; i + 8 <= n; i += 8) {
    __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    s0 = _mm256_fmadd_ps(d, d, s0);
  }
  float s = horizontal_sum(_mm256_add_ps(s0, s1));
  for (; i < n; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}

}  // namespace

// Both features are needed, as the kernels use fused multiply-add as well. The call runs during
// static initialisation, so the processor data is set up first.
bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

namespace {

// Chosen once, at load time, by what this machine's processor offers.
const SimilarityFn g_dot = has_avx2() ? dot_avx2 : dot_portable;
// Static initialisers in other source files must not compute similarities, as these pointers may
// still be null then.
const SimilarityFn g_l2_squared = has_avx2() ? l2_squared_avx2 : l2_squared_portable;

}  // namespace

float dot(const float* a, const float* b, std::size_t n) { return g_dot(a, b, n); }

float neg_l2(const float* a, const float* b, std::size_t n) { return -std::sqrt(g_l2_squared(a, b, n)); }

float neg_l1(const float* a, const float* b, std::size_t n) {
  float s = 0;
  for (std::size_t i = 0; i < n; ++i) s += std::fabs(a[i] - b[i]);
  return -s;
}

// Scales to length 1, so (3, 4) becomes (0.6, 0.8). The sum is kept in double to limit rounding
// over many dimensions.
void normalize(float* v, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(v[i]) * v[i];
  // A zero vector has no direction and is left unchanged, which avoids dividing by zero.
  if (s <= 0) return;
  float inv = static_cast<float>(1.0 / std::sqrt(s));
  for (std::size_t i = 0; i < n; ++i) v[i] *= inv;
}

SimilarityFn similarity_for(qdrant::Distance distance) {
  switch (distance) {
    case qdrant::Euclid: return neg_l2;
    case qdrant::Manhattan: return neg_l1;
    // Cosine shares the dot product, which equals it only once both vectors have been through
    // normalize.
    default: return g_dot;
  }
}

float reported_score(qdrant::Distance distance, float similarity) {
  return distance == qdrant::Euclid || distance == qdrant::Manhattan ? -similarity : similarity;
}

}  // namespace vector_server
