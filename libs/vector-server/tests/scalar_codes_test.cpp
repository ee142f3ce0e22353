// Byte codes of dense vectors: every estimate within its bound of the exact score, and
// scans by codes giving exactly the answers of scoring every point.
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "vector_server/dense_space.hpp"
#include "vector_server/scalar_codes.hpp"

namespace vector_server {
namespace {

std::vector<float> gaussian(std::size_t n, std::size_t dim, float scale, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> normal;
  std::vector<float> out(n * dim);
  for (auto& x : out) x = scale * normal(rng);
  return out;
}

TEST(ScalarCodes, EveryEstimateIsWithinItsBoundOfTheExactScore) {
  struct Case {
    const char* what;
    std::size_t dim;
    float later_scale;  // of the vectors coded after the ranges were fixed
    float query_scale;
    bool constant_dimension;  // one dimension the same in every vector of the ranges
  };
  const std::vector<Case> cases = {
      {"inside the ranges", 384, 1, 1, false},
      {"three times outside the ranges", 384, 3, 1, false},
      {"dimensions not a multiple of sixteen", 37, 1, 1, false},
      {"a thousand dimensions, a long query", 1024, 1, 500, false},
      {"a tiny query", 64, 1, 1e-6f, false},
      {"a dimension without a range", 48, 2, 1, true},
  };
  for (const auto& c : cases) {
    const std::size_t fixed = 500, later = 300;
    auto first = gaussian(fixed, c.dim, 1, 1);
    if (c.constant_dimension)
      for (std::size_t i = 0; i < fixed; ++i) first[i * c.dim + 5] = 0.25f;
    auto rest = gaussian(later, c.dim, c.later_scale, 2);
    ScalarCodes codes(c.dim, fixed, [&](std::size_t i) { return &first[i * c.dim]; });
    auto vector = [&](std::uint32_t slot) {
      return slot < fixed ? &first[slot * c.dim] : &rest[(slot - fixed) * c.dim];
    };
    for (std::uint32_t slot = 0; slot < fixed + later; ++slot) codes.put(slot, vector(slot));
    auto queries = gaussian(20, c.dim, c.query_scale, 3);
    double widest = 0;
    for (std::size_t qi = 0; qi < 20; ++qi) {
      const float* query = &queries[qi * c.dim];
      const auto q = codes.prepare(query);
      for (std::uint32_t slot = 0; slot < fixed + later; ++slot) {
        const double exact = dot(query, vector(slot), c.dim);
        ASSERT_LE(std::fabs(codes.estimate(q, slot) - exact), codes.bound(q, slot)) << c.what << " slot " << slot;
        if (slot < fixed) widest = std::max(widest, codes.bound(q, slot) / q.norm);
      }
    }
    // A byte per dimension leaves each value within half a step, a 510th of its range:
    // the bound of a vector inside the ranges stays near that, or the codes rule out
    // nothing and every point is scored twice.
    const double range = 2 * 4.5, half_step = range / 510;
    EXPECT_LT(widest, 1.5 * half_step * std::sqrt(static_cast<double>(c.dim))) << c.what;
  }
}

// A scan large enough to be shared out reads the codes once the space has them. Its
// answers must be those of scoring every point, whatever the filter and k: with ties
// (points repeating one of a few dozen vectors), with longer vectors that arrived after
// the codes' ranges were fixed, and with exact search asked for.
TEST(ScalarCodes, ScansByCodesGiveTheExactAnswer) {
  constexpr std::size_t kDim = 48;
  const std::size_t n = 100000, distinct = 37, before_codes = 30000;
  auto base = gaussian(distinct, kDim, 1, 8);
  auto longer = gaussian(n - before_codes, kDim, 1.6f, 9);
  for (auto space_distance : {qdrant::Dot, qdrant::Cosine}) {
    DenseSpace space(kDim, space_distance, before_codes);
    for (std::uint32_t i = 0; i < n; ++i)
      space.put(i, i < before_codes || i % 3 ? &base[(i * 7 % distinct) * kDim] : &longer[(i - before_codes) * kDim]);
    std::mt19937_64 rng(10);
    std::vector<std::uint8_t> scattered(n);
    for (auto& x : scattered) x = rng() % 20 == 0;
    struct Width {
      const char* name;
      std::function<bool(std::uint32_t)> allows;
    };
    const std::vector<Width> widths = {
        {"every point", [](std::uint32_t) { return true; }},
        {"a tenth in runs", [](std::uint32_t i) { return i / 30 % 10 == 3; }},
        {"one in twenty scattered", [&](std::uint32_t i) { return scattered[i] != 0; }},
    };
    TaskPool pool(7);
    auto queries = gaussian(3, kDim, 1, 11);
    for (const auto& width : widths) {
      SlotSet allowed(n);
      for (std::uint32_t i = 0; i < n; ++i)
        if (width.allows(i)) allowed.set(i);
      for (std::size_t qi = 0; qi < 3; ++qi) {
        auto q = space.prepare(&queries[qi * kDim]);
        std::vector<std::pair<float, std::uint32_t>> every;
        for (std::uint32_t i = 0; i < n; ++i)
          if (width.allows(i)) every.emplace_back(space.similarity(q.data(), i), i);
        std::sort(every.begin(), every.end(), better_scored);
        for (std::size_t k : {1u, 10u, 129u, 1000u}) {
          const std::vector<std::pair<float, std::uint32_t>> want(every.begin(),
                                                                  every.begin() + static_cast<std::ptrdiff_t>(k));
          const auto what = std::string(width.name) + (space_distance == qdrant::Dot ? ", dot" : ", cosine") +
                            ", query " + std::to_string(qi) + ", k " + std::to_string(k);
          EXPECT_EQ(space.search(q, k, allowed, 128, true, &pool), want) << what;
        }
      }
    }
  }
}

// Points whose every value lies just short of halfway between two byte levels, on the
// side that makes their estimates too high by nearly their whole bound, against points
// exactly on the levels, whose estimates are right: a scan that trusted the estimates
// more than their bounds allow would drop points of the right answer.
TEST(ScalarCodes, ScansByCodesStayExactWhereTheErrorsReachTheirBounds) {
  constexpr std::size_t kDim = 32, n = 20000;
  DenseSpace space(kDim, qdrant::Dot, 2);
  const std::vector<float> lowest(kDim, -1), highest(kDim, 1);
  space.put(0, lowest.data());
  space.put(1, highest.data());  // the codes start here, their ranges [-1, 1]
  const float step = 2.0f / 255;
  std::mt19937_64 rng(12);
  std::vector<float> v(kDim);
  for (std::uint32_t slot = 2; slot < n; ++slot) {
    const float off = slot % 2 ? -0.499f * step : 0;
    for (auto& x : v) x = -1 + step * static_cast<float>(1 + rng() % 254) + off;
    space.put(slot, v.data());
  }
  const std::vector<float> q(kDim, 1);
  SlotSet all(n, true);
  std::vector<std::pair<float, std::uint32_t>> every;
  for (std::uint32_t i = 0; i < n; ++i) every.emplace_back(space.similarity(q.data(), i), i);
  std::sort(every.begin(), every.end(), better_scored);
  TaskPool pool(7);
  for (std::size_t k : {10u, 100u, 1000u}) {
    const std::vector<std::pair<float, std::uint32_t>> want(every.begin(),
                                                            every.begin() + static_cast<std::ptrdiff_t>(k));
    EXPECT_EQ(space.search(q, k, all, 128, true, &pool), want) << "k " << k;
  }
}

}  // namespace
}  // namespace vector_server
