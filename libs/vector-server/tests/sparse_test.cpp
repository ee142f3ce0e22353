// Sparse search with the IDF modifier against a direct evaluation, on terms common
// enough to be looked up point by point and rare enough to be walked, searched in one
// pass and shared out over a pool in slot ranges.
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "vector_server/collection.hpp"
#include "vector_server/postings_walk.hpp"

namespace vector_server {
namespace {

// A sparse space with the IDF modifier and, beside it, what was put in and each
// index's document frequency.
struct Indexed {
  SparseSpace space{true};
  std::vector<SparseVec> vectors;
  std::map<std::uint32_t, double> doc_freq;
  void add(const std::map<std::uint32_t, float>& terms) {
    SparseVec v;
    for (auto [i, w] : terms) {
      v.push_back({i, w});
      if (w != 0.0f) ++doc_freq[i];  // a stored 0 is no occurrence
    }
    space.add(static_cast<std::uint32_t>(vectors.size()), v);
    vectors.push_back(std::move(v));
  }
};

TEST(SparseSpace, WalkedAndLookedUpTermsScoreLikeADirectEvaluation) {
  Indexed indexed;
  auto& [space, vectors, doc_freq] = indexed;
  std::mt19937_64 rng(5);
  // Enough points for a search to be shared out, with and without the filter.
  const std::uint32_t n = 120000;
  TaskPool pool(3);
  for (std::uint32_t slot = 0; slot < n; ++slot) {
    std::map<std::uint32_t, float> terms;
    terms[0] = 0.1f + static_cast<float>(rng() % 100) / 100.0f;  // in every point
    while (terms.size() < 10)
      terms[1 + static_cast<std::uint32_t>(rng() % 200)] = static_cast<float>(rng() % 100) / 50.0f;
    indexed.add(terms);
  }
  SparseVec query = {{0, 0.7f}, {3, 0.5f}, {17, 1.2f}, {150, 0.4f}};
  for (std::uint32_t modulus : {1u, 20u}) {  // everything, then 5 % of the points
    SlotSet allowed(n);
    for (std::uint32_t s = 0; s < n; s += modulus) allowed.set(s);
    auto got = space.search(query, 50, allowed);
    // Bit for bit: each slot's sum is added up in the same order either way.
    EXPECT_EQ(space.search(query, 50, allowed, &pool), got) << "modulus " << modulus;

    std::vector<std::pair<float, std::uint32_t>> want;
    for (std::uint32_t s = 0; s < n; s += modulus) {
      double score = 0;
      bool overlap = false;
      for (const auto& q : query)
        for (const auto& e : vectors[s])
          if (e.index == q.index) {
            overlap = true;
            double df = doc_freq[q.index];
            score += q.value * std::log((n - df + 0.5) / (df + 0.5) + 1.0) * e.value;
          }
      if (overlap) want.emplace_back(static_cast<float>(score), s);
    }
    for (const auto& [score, s] : want) EXPECT_NEAR(space.score(query, s), score, 1e-5) << "slot " << s;
    keep_best(want, 50);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].second, want[i].second) << "modulus " << modulus << " rank " << i;
      EXPECT_NEAR(got[i].first, want[i].first, 1e-5);
    }
  }
}

// Every point scored in full, as the bounded walk must find them: the sum over the
// query's indices in query order, ties to the lower slot.
std::vector<std::pair<float, std::uint32_t>> exhaustive(const Indexed& indexed, const SparseVec& query,
                                                        const SlotSet& allowed, std::size_t k) {
  const auto& [space, vectors, doc_freq] = indexed;
  const double total = static_cast<double>(vectors.size());
  std::vector<std::pair<float, std::uint32_t>> all;
  for (std::uint32_t s = 0; s < vectors.size(); ++s) {
    if (!allowed.test(s)) continue;
    double score = 0;
    bool overlap = false;
    for (const auto& q : query)
      for (const auto& e : vectors[s])
        if (e.index == q.index) {
          const double df = doc_freq.at(q.index);
          overlap = true;
          score += static_cast<double>(q.value) * std::log((total - df + 0.5) / (df + 0.5) + 1.0) * e.value;
        }
    if (overlap) all.emplace_back(static_cast<float>(score), s);
  }
  keep_best(all, k);
  return all;
}

// The walk skips postings that cannot reach the k-th best score: it must still return
// exactly what scoring every point gives, for common and rare terms, negative values
// and query weights, many equal scores (values from a few steps), filters of every
// width, small and large k, walked alone and shared out over a pool.
TEST(SparseSpace, BoundedWalkFindsWhatScoringEveryPointFinds) {
  std::mt19937_64 rng(11);
  const std::uint32_t n = 60000;
  Indexed indexed;
  for (std::uint32_t slot = 0; slot < n; ++slot) {
    std::map<std::uint32_t, float> terms;
    const std::size_t size = 1 + rng() % 12;
    while (terms.size() < size) {
      // Index i is held by about one point in (i + 1): a few in nearly every point.
      const auto index = static_cast<std::uint32_t>(std::pow(400.0, std::uniform_real_distribution<>(0, 1)(rng))) - 1;
      const float value = static_cast<float>(static_cast<int>(rng() % 9) - 1) * 0.25f;  // -0.25 .. 1.75
      terms[index] = value;
    }
    indexed.add(terms);
  }
  TaskPool pool(3);
  struct Filter {
    const char* what;
    std::uint32_t modulus;
  };
  for (auto [what, modulus] : {Filter{"all", 1}, Filter{"half", 2}, Filter{"5 %", 20}, Filter{"0.2 %", 500}}) {
    SlotSet allowed(n);
    for (std::uint32_t s = 0; s < n; s += modulus) allowed.set(s);
    for (int trial = 0; trial < 12; ++trial) {
      std::map<std::uint32_t, float> terms;
      const std::size_t size = 1 + rng() % 8;
      while (terms.size() < size)
        terms[static_cast<std::uint32_t>(rng() % 400)] = static_cast<float>(static_cast<int>(rng() % 7) - 1) * 0.5f;
      SparseVec query;
      for (auto [i, w] : terms) query.push_back({i, w});
      // The best k are the first k of the best 1000: the order is strict.
      const auto best = exhaustive(indexed, query, allowed, 1000);
      for (std::size_t k : {1u, 10u, 100u, 1000u}) {
        const std::vector want(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(std::min(k, best.size())));
        EXPECT_EQ(indexed.space.search(query, k, allowed), want) << what << " trial " << trial << " k " << k;
        EXPECT_EQ(indexed.space.search(query, k, allowed, &pool), want) << what << " trial " << trial << " k " << k << " pool";
      }
    }
  }
}

// Ranges are walked side by side, each skipping by the best k-th score any of them has
// reached. A point of a lower range that only ties another range's k-th score still
// belongs in the answer (it holds the lower slot): walking the upper range first must
// not lose it, even when its sum lies just below that score and only its rounding to
// a float makes the tie.
TEST(SparseSpace, LowerRangeKeepsPointsTyingAnUpperRangesKth) {
  auto walk_upper_first = [](const std::vector<WalkTerm>& terms, std::size_t k, std::uint32_t n, std::uint32_t split) {
    SlotSet allowed(n, true);
    std::atomic<float> kth{-std::numeric_limits<float>::infinity()};
    auto got = walk_postings(terms, k, allowed, split, n, kth);
    auto lower = walk_postings(terms, k, allowed, 0, split, kth);
    got.insert(got.end(), lower.begin(), lower.end());
    keep_best(got, k);
    return got;
  };
  {
    // 1 - 1e-10 is no float: the lower point's sum rounds up to the upper one's 1.0.
    const std::vector<std::uint32_t> upper = {20}, lower = {5};
    const std::vector<float> one = {1.0f};
    const std::vector<WalkTerm> terms = {{upper.data(), one.data(), 1, 1.0, 1.0, 1.0, false},
                                         {lower.data(), one.data(), 1, 1.0 - 1e-10, 1.0 - 1e-10, 1.0, false}};
    const std::vector<std::pair<float, std::uint32_t>> want = {{1.0f, 5}};
    EXPECT_EQ(walk_upper_first(terms, 1, 30, 10), want);
  }
  // Values of two steps make nearly every score a tie.
  const std::uint32_t n = 3000;
  std::mt19937_64 rng(3);
  std::vector<std::vector<std::uint32_t>> slots(3);
  std::vector<std::vector<float>> values(3);
  std::vector<double> sums(n, 0.0);
  std::vector<bool> held(n, false);
  for (std::uint32_t s = 0; s < n; ++s)
    for (std::size_t t = 0; t < 3; ++t)
      if (rng() % 3) {
        slots[t].push_back(s);
        values[t].push_back(rng() % 2 ? 0.5f : 1.0f);
        sums[s] += values[t].back();
        held[s] = true;
      }
  std::vector<WalkTerm> terms;
  for (std::size_t t = 0; t < 3; ++t)
    terms.push_back({slots[t].data(), values[t].data(), slots[t].size(), 1.0, 1.0, 1.0, false});
  std::vector<std::pair<float, std::uint32_t>> every;
  for (std::uint32_t s = 0; s < n; ++s)
    if (held[s]) every.emplace_back(static_cast<float>(sums[s]), s);
  for (std::size_t k : {1u, 7u, 50u, 400u}) {
    auto want = every;
    keep_best(want, k);
    EXPECT_EQ(walk_upper_first(terms, k, n, 2000), want) << "k " << k;
  }
}

// Values live only in the postings: a slot's vector is rebuilt from them, whatever
// other points share its indices, and a slot without the vector has none.
TEST(SparseSpace, SlotVectorsComeBackAsStored) {
  SparseSpace space;
  std::vector<SparseVec> stored = {
      {{1, 0.5f}, {7, -2.0f}, {90000, 3.25f}}, {}, {{7, 1.0f}}, {{0, 0.125f}, {1, 4.0f}, {7, 0.0f}}};
  SparseVec& wide = stored.emplace_back();  // longer than a storage chunk
  for (std::uint32_t i = 0; i < 100000; ++i) wide.push_back({i * 20000, static_cast<float>(i)});
  stored.push_back({{5, 1.5f}});
  space.add(0, stored[0]);
  space.skip(1);
  for (std::uint32_t slot = 2; slot < stored.size(); ++slot) space.add(slot, stored[slot]);
  EXPECT_FALSE(space.has(1));
  for (std::uint32_t slot : {0u, 2u, 3u, 4u, 5u}) {
    auto got = space.vector(slot);
    ASSERT_EQ(got.size(), stored[slot].size()) << "slot " << slot;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].index, stored[slot][i].index);
      EXPECT_EQ(got[i].value, stored[slot][i].value);
    }
  }
  EXPECT_TRUE(space.vector(1).empty());
}

// The weighting counts live points only: removing points that hold an index raises its
// weight, and an index whose every holder went counts again from the next one added.
TEST(SparseSpace, RemovedPointsLeaveTheDocumentFrequencies) {
  SparseSpace space(true);
  const std::vector<SparseVec> points = {{{1, 1.0f}}, {{1, 2.0f}, {2, 1.0f}}, {{1, 1.0f}}, {{2, 3.0f}}, {{3, 1.0f}}};
  for (std::uint32_t slot = 0; slot < points.size(); ++slot) space.add(slot, points[slot]);
  auto idf = [](double holders, double live) { return std::log((live - holders + 0.5) / (holders + 0.5) + 1.0); };
  const SparseVec query = {{1, 1.0f}, {2, 1.0f}};
  auto expect_score = [&](std::uint32_t slot, double want, const char* when) {
    EXPECT_FLOAT_EQ(space.score(query, slot), static_cast<float>(want)) << "slot " << slot << ", " << when;
  };
  expect_score(1, 2.0 * idf(3, 5) + 1.0 * idf(2, 5), "all live");
  space.remove(0);
  space.remove(2);
  expect_score(1, 2.0 * idf(1, 3) + 1.0 * idf(2, 3), "two holders of 1 removed");
  space.remove(1);
  expect_score(3, 3.0 * idf(1, 2), "every holder of 1 removed");
  space.add(5, {{1, 4.0f}});
  EXPECT_FLOAT_EQ(space.score(query, 5), static_cast<float>(4.0 * idf(1, 3)));
}

// A stored 0 comes back as written but is no occurrence of its index; a corpus counts
// the frequencies over its own live points.
TEST(SparseSpace, DocumentFrequenciesCountNonZeroValuesOfTheCorpus) {
  SparseSpace space(true);
  const std::vector<SparseVec> points = {{{1, 1.0f}}, {{1, 0.0f}}, {{2, 1.0f}}, {{1, 2.0f}}, {{1, 0.0f}}};
  for (std::uint32_t slot = 0; slot < points.size(); ++slot) space.add(slot, points[slot]);
  auto idf = [](double holders, double live) { return std::log((live - holders + 0.5) / (holders + 0.5) + 1.0); };
  const SparseVec query = {{1, 1.0f}};
  EXPECT_EQ(space.vector(1).size(), 1u);
  EXPECT_FLOAT_EQ(space.score(query, 0), static_cast<float>(idf(2, 5)));
  SlotSet corpus(points.size());
  for (std::uint32_t slot : {0u, 1u, 2u}) corpus.set(slot);
  EXPECT_FLOAT_EQ(space.score(query, space.weigh(query, &corpus), 3), static_cast<float>(2.0 * idf(1, 3)));
  space.remove(1);  // a zero: the frequency stays
  EXPECT_FLOAT_EQ(space.score(query, 0), static_cast<float>(idf(2, 4)));
  space.remove(3);
  EXPECT_FLOAT_EQ(space.score(query, 0), static_cast<float>(idf(1, 3)));
}

}  // namespace
}  // namespace vector_server
