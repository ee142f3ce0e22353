#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "utils/str.hpp"

using utils::str::IdGenerator;

namespace {
std::int64_t sequence_of(std::int64_t id) { return id & 0xFFF; }
std::int64_t timestamp_of(std::int64_t id) { return id >> 22; }
}  // namespace

// Runs first in this binary, so it sees the generator's first identifiers.
TEST(IdGenerator, RisesByOneAndAdvancesTheClockAtEveryWrap) {
  const std::int64_t first = IdGenerator::generate_id();
  EXPECT_EQ(sequence_of(first), 1);
  const std::int64_t second = IdGenerator::generate_id();
  EXPECT_EQ(second, first + 1);

  std::int64_t previous = second;
  for (int i = 0; i < 3 * 4096; ++i) {
    const std::int64_t id = IdGenerator::generate_id();
    ASSERT_GT(id, previous);
    EXPECT_EQ((id >> 12) & 0x3FF, 0x21);  // machine 1, node 1
    if (sequence_of(id) == 0) {
      EXPECT_GT(timestamp_of(id), timestamp_of(previous));
    } else {
      EXPECT_EQ(id, previous + 1);
    }
    previous = id;
  }
}

TEST(IdGenerator, UniqueAndRisingPerThreadUnderConcurrency) {
  constexpr int kThreads = 8, kEach = 5000;
  std::vector<std::vector<std::int64_t>> drawn(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) drawn[t].push_back(IdGenerator::generate_id());
      });
    }
  }
  std::set<std::int64_t> all;
  for (const auto& ids : drawn) {
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}
