// The id lookup and the id-ordered walks agree with an ordered map through appends,
// re-appends and erasures, with walks between writes (merged in) and after long runs
// of writes (sorted afresh).
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "vector_server/point_ids.hpp"

namespace vector_server {
namespace {

PointKey key_of(std::mt19937_64& rng, int kind) {
  PointKey k;
  switch (kind) {
    case 0: k.num = rng() % 3000; break;          // small numbers, often repeated
    case 1: k.num = (rng() % 3000) << 20; break;  // multiples of a power of two
    default:
      k.is_uuid = true;
      for (auto& b : k.uuid) b = static_cast<std::uint8_t>(rng() % 3);  // few distinct values
  }
  return k;
}

std::vector<std::uint32_t> walk(const PointIds& ids, const PointKey* from, std::size_t limit) {
  std::vector<std::uint32_t> out;
  ids.walk_in_order(from, [&](std::uint32_t slot) {
    out.push_back(slot);
    return out.size() < limit;
  });
  return out;
}

std::vector<std::uint32_t> expected(const std::map<PointKey, std::uint32_t>& want, const PointKey* from,
                                    std::size_t limit) {
  std::vector<std::uint32_t> out;
  for (auto it = from ? want.lower_bound(*from) : want.begin(); it != want.end() && out.size() < limit; ++it)
    out.push_back(it->second);
  return out;
}

TEST(PointIds, LookupAndOrderedWalksMatchAnOrderedMap) {
  for (int walk_every : {1, 7, 5000}) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(walk_every));
    PointIds ids;
    std::map<PointKey, std::uint32_t> want;
    for (int step = 0; step < 20000; ++step) {
      const PointKey k = key_of(rng, static_cast<int>(rng() % 3));
      auto found = want.find(k);
      ASSERT_EQ(ids.find(k), found == want.end() ? std::nullopt : std::optional(found->second)) << step;
      if (found != want.end()) {
        ids.erase(found->second);
        want.erase(found);
      }
      if (rng() % 4 != 0) want[k] = ids.append(k);  // a write of a point, or its deletion
      ASSERT_EQ(ids.live(), want.size());
      if (step % walk_every == 0) {
        const PointKey from = key_of(rng, static_cast<int>(rng() % 3));
        const std::size_t limit = 1 + rng() % 50;
        ASSERT_EQ(walk(ids, &from, limit), expected(want, &from, limit)) << step;
      }
    }
    EXPECT_EQ(walk(ids, nullptr, SIZE_MAX), expected(want, nullptr, SIZE_MAX));
    for (const auto& [k, slot] : want) ASSERT_EQ(ids.find(k), slot);
  }
}

}  // namespace
}  // namespace vector_server
