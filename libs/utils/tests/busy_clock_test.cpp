/*
 * Checks that a busy clock measures the time during which at least one run is alive, using nested
 * and consecutive runs.
 */
#include "utils/busy_clock.hpp"

#include <chrono>

#include <gtest/gtest.h>

TEST(BusyClock, OverlappingRunsCountOnce) {
  utils::BusyClock clock;
  const auto before = std::chrono::steady_clock::now();
  {
    utils::BusyClock::Run outer(clock);
    {
      utils::BusyClock::Run inner(clock);
      EXPECT_GT(clock.busy().count(), 0);  // counted while still going
    }
    utils::BusyClock::Run after(clock);
  }
  const auto wall = std::chrono::steady_clock::now() - before;
  const auto busy = clock.busy();
  EXPECT_LE(busy, wall);
  EXPECT_EQ(clock.runs(), 3u);
  // inner has ended before after starts, so three runs overlap only in pairs.
  EXPECT_EQ(clock.max_at_once(), 2u);
  EXPECT_EQ(clock.busy(), busy);  // nothing going: the clock stands
}
