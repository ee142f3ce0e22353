#include <gtest/gtest.h>

#include "fakes.hpp"

using namespace std::chrono_literals;
using model_hub::Backoff;

TEST(Backoff, NominalWaitsGrowByHalfUpToAMinute) {
  auto clock = std::make_shared<model_hub::testing::FakeClock>();
  Backoff b(model_hub::testing::test_settings(clock));
  std::vector<std::chrono::milliseconds> waits;
  while (auto w = b.next()) {
    waits.push_back(*w);
    clock->sleep_for(*w, {});
  }
  ASSERT_GT(waits.size(), 12u);
  EXPECT_EQ(waits[0], 500ms);
  EXPECT_EQ(waits[1], 750ms);
  EXPECT_EQ(waits[2], 1125ms);
  EXPECT_EQ(waits[3], 1687ms);
  // ... 28.8 s, 43.2 s, then 60 s from there on
  auto first_minute = std::find(waits.begin(), waits.end(), 60000ms);
  ASSERT_NE(first_minute, waits.end());
  EXPECT_NEAR(static_cast<double>((first_minute - 1)->count()), 43246.0, 2.0);
  for (auto it = first_minute; it != waits.end(); ++it) EXPECT_EQ(*it, 60000ms);
  // No wait ends past 15 minutes after the start.
  std::chrono::milliseconds total{0};
  for (auto w : waits) total += w;
  EXPECT_LE(total, 900000ms);
  EXPECT_GT(total + 60000ms, 900000ms);
}

TEST(Backoff, WaitsAreDrawnAroundTheInterval) {
  for (auto [jitter, expected] : {std::pair{0.0, 250ms}, std::pair{0.999, 749ms}}) {
    auto s = model_hub::testing::test_settings();
    s.jitter = [j = jitter] { return j; };
    Backoff b(s);
    EXPECT_EQ(b.next(), expected);
  }
}
