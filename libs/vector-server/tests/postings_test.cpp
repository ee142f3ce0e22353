// Payload postings stay sorted and free of repeats whether they are held in place or
// on the heap, through inserts in and out of order, erasures and moves.
#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "vector_server/postings.hpp"

namespace vector_server {
namespace {

std::vector<std::uint32_t> contents(const Postings& p) { return {p.begin(), p.end()}; }

TEST(Postings, MatchesASortedSetThroughEveryChange) {
  std::mt19937 rng(3);
  for (std::uint32_t range : {3u, 40u, 5000u}) {
    Postings p;
    std::set<std::uint32_t> want;
    for (int step = 0; step < 4000; ++step) {
      const std::uint32_t slot = rng() % range;
      if (rng() % 3 == 0) {
        EXPECT_EQ(p.erase(slot), want.erase(slot) == 1);
      } else {
        p.insert(slot);
        want.insert(slot);
      }
      if (step % 500 == 0) {  // moved back and forth, in place or not
        Postings moved(std::move(p));
        p = std::move(moved);
      }
      ASSERT_EQ(contents(p), std::vector<std::uint32_t>(want.begin(), want.end())) << "range " << range;
    }
    EXPECT_EQ(p.empty(), want.empty());
  }
}

}  // namespace
}  // namespace vector_server
