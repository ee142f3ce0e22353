#include "vector_server/scalar_codes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

#include "vector_server/distance.hpp"

namespace vector_server {

namespace {

constexpr double kLevels = 255;
// The largest integer weight: a pair of byte-times-weight products then fits a 32-bit
// lane with room to add 256 dimensions' worth before the lanes are widened.
constexpr double kWeightMax = 32767;
// Relative headroom for the rounding of the bound's own arithmetic (doubles, then
// floats), far above what that rounding can reach.
constexpr double kHeadroom = 1e-6;

std::int64_t dot_codes_portable(const std::int16_t* w, const std::uint8_t* c, std::size_t n) {
  std::int64_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<std::int64_t>(w[i]) * c[i];
  return s;
}

// Sixteen bytes widened to 16 bits, multiplied by their weights and added in pairs.
__attribute__((target("avx2"))) inline __m256i products(const std::int16_t* w, const std::uint8_t* c) {
  return _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
}

// The pairs add up in 32-bit lanes, which are widened to 64 bits every 256 dimensions,
// before they could overflow. `n` is a multiple of 16.
__attribute__((target("avx2"))) std::int64_t dot_codes_avx2(const std::int16_t* w, const std::uint8_t* c,
                                                            std::size_t n) {
  __m256i total = _mm256_setzero_si256();
  for (std::size_t i = 0; i < n;) {
    const std::size_t end = std::min(n, i + 256);
    __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
    for (; i + 32 <= end; i += 32) {
      a0 = _mm256_add_epi32(a0, products(w + i, c + i));
      a1 = _mm256_add_epi32(a1, products(w + i + 16, c + i + 16));
    }
    if (i < end) {
      a0 = _mm256_add_epi32(a0, products(w + i, c + i));
      i += 16;
    }
    a0 = _mm256_add_epi32(a0, a1);
    total = _mm256_add_epi64(total, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(a0)));
    total = _mm256_add_epi64(total, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(a0, 1)));
  }
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

using DotCodesFn = std::int64_t (*)(const std::int16_t*, const std::uint8_t*, std::size_t);
const DotCodesFn g_dot_codes = has_avx2() ? dot_codes_avx2 : dot_codes_portable;

// The nearest float at or above `x`.
float rounded_up(double x) {
  const auto f = static_cast<float>(x);
  return static_cast<double>(f) >= x ? f : std::nextafter(f, std::numeric_limits<float>::infinity());
}

}  // namespace

ScalarCodes::ScalarCodes(std::size_t dim)
    : dim_(dim),
      stride_((dim + 15) / 16 * 16),
      low_(dim, std::numeric_limits<float>::infinity()),
      high_(dim, -std::numeric_limits<float>::infinity()),
      step_(dim, 0) {}

void ScalarCodes::widen_ranges(const float* v) {
  for (std::size_t i = 0; i < dim_; ++i) {
    low_[i] = std::min(low_[i], v[i]);
    high_[i] = std::max(high_[i], v[i]);
  }
}

void ScalarCodes::fix_ranges() {
  for (std::size_t i = 0; i < dim_; ++i) {
    if (!(low_[i] <= high_[i])) low_[i] = high_[i] = 0;  // no vector seen
    step_[i] = (static_cast<double>(high_[i]) - low_[i]) / kLevels;
  }
}

void ScalarCodes::put(std::uint32_t slot, const float* values) {
  while (codes_.size() <= slot >> kBlockShift) {
    codes_.push_back(std::make_unique<std::uint8_t[]>(kBlock * stride_));  // zeroed: the padding scores nothing
    error_.push_back(std::make_unique<float[]>(kBlock));
  }
  std::uint8_t* out = codes_[slot >> kBlockShift].get() + static_cast<std::size_t>(slot & (kBlock - 1)) * stride_;
  double missed = 0, length = 0;
  for (std::size_t i = 0; i < dim_; ++i) {
    const double x = values[i];
    const double level = step_[i] > 0 ? std::clamp(std::round((x - low_[i]) / step_[i]), 0.0, kLevels) : 0.0;
    out[i] = static_cast<std::uint8_t>(level);
    const double e = x - (low_[i] + step_[i] * level);
    missed += e * e;
    length += x * x;
  }
  // The exact score is the float kernel's, whose rounding adds at most about
  // dim x 2^-24 of |query| x |vector|: counted twice over.
  const double rounding = static_cast<double>(dim_) * std::ldexp(1.0, -23) * std::sqrt(length);
  error_[slot >> kBlockShift][slot & (kBlock - 1)] = rounded_up(std::sqrt(missed) * (1 + kHeadroom) + rounding);
}

ScalarCodes::Query ScalarCodes::prepare(const float* query) const {
  Query q;
  q.weights.assign(stride_, 0);
  std::vector<double> w(dim_);
  double largest = 0, norm = 0, magnitude = 0;
  for (std::size_t i = 0; i < dim_; ++i) {
    w[i] = query[i] * step_[i];
    largest = std::max(largest, std::fabs(w[i]));
    q.offset += static_cast<double>(query[i]) * low_[i];
    norm += static_cast<double>(query[i]) * query[i];
    magnitude += std::fabs(query[i]) * std::max(std::fabs(low_[i]), std::fabs(high_[i]));
  }
  q.scale = largest / kWeightMax;
  // A vector's byte is at most 255, so a weight rounded by r moves its score by at most
  // 255 r; every estimate is at most `magnitude`, which bounds its own rounding.
  double rounded = 0;
  for (std::size_t i = 0; i < dim_; ++i) {
    const double n = q.scale > 0 ? std::round(w[i] / q.scale) : 0;
    q.weights[i] = static_cast<std::int16_t>(n);
    rounded += std::fabs(w[i] - q.scale * n);
  }
  q.norm = std::sqrt(norm) * (1 + kHeadroom);
  q.slack = (kLevels * rounded + magnitude * 1e-9) * (1 + kHeadroom);
  return q;
}

double ScalarCodes::estimate(const Query& q, std::uint32_t slot) const {
  return q.offset + q.scale * static_cast<double>(g_dot_codes(q.weights.data(), codes(slot), stride_));
}

}  // namespace vector_server
