// Sparse search with the IDF modifier against a direct evaluation, on terms common
// enough to be looked up point by point and rare enough to be walked, searched in one
// pass and shared out over a pool in slot ranges.
#include <cmath>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "vector_server/collection.hpp"

namespace vector_server {
namespace {

TEST(SparseSpace, WalkedAndLookedUpTermsScoreLikeADirectEvaluation) {
  SparseSpace space(true);
  std::vector<SparseVec> vectors;
  std::map<std::uint32_t, double> doc_freq;
  std::mt19937_64 rng(5);
  // Enough points for a search to be shared out, with and without the filter.
  const std::uint32_t n = 120000;
  TaskPool pool(3);
  for (std::uint32_t slot = 0; slot < n; ++slot) {
    std::map<std::uint32_t, float> terms;
    terms[0] = 0.1f + static_cast<float>(rng() % 100) / 100.0f;  // in every point
    while (terms.size() < 10)
      terms[1 + static_cast<std::uint32_t>(rng() % 200)] = static_cast<float>(rng() % 100) / 50.0f;
    SparseVec v;
    for (auto [i, w] : terms) {
      v.push_back({i, w});
      ++doc_freq[i];
    }
    space.add(slot, v);
    vectors.push_back(std::move(v));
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

}  // namespace
}  // namespace vector_server
