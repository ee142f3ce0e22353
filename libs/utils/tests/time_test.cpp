/*
 * Checks that date texts parse and print in the process's local zone. The fixture pins TZ before
 * each test and puts the earlier state back afterwards, so the expected offsets and instants can
 * be written as constants.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "utils/time.hpp"

namespace {

// Runs the test body under a fixed zone so expectations do not depend on the machine.
class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied before setenv runs, because that call may invalidate the pointer getenv returned.
    // nullopt keeps "was unset" apart from "was set to empty".
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "CST-8", 1);  // POSIX form: UTC+08:00 without tzdata
    tzset();
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

}  // namespace

TEST_F(TimeTest, ParsesLocalWallClockTimes) {
  auto parsed = utils::time::parse_time_chrono("2025-01-01 00:00:00");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->offset_seconds, 8 * 3600);
  // Midnight at +08:00 is eight hours before midnight UTC: 1735689600 - 28800 = 1735660800.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(parsed->instant), 1735660800);  // 2024-12-31T16:00:00Z
  EXPECT_EQ(parsed->format(), "2025-01-01 00:00:00");
  EXPECT_EQ(parsed->to_rfc3339(), "2025-01-01T00:00:00+08:00");
}

TEST_F(TimeTest, RejectsTextsThatNameNoTime) {
  // Month 13 breaks the range of its own field, while 30 February passes each field's range and
  // fails only when the date is put together.
  const std::pair<const char*, const char*> rows[] = {
      {"2025-01-01", "premature end of input"},
      {"2025-01-01T00:00:00", "input contains invalid characters"},
      {"2025-01-01 00:00:00Z", "trailing input"},
      {"2025-01-01 00:00:00 +08:00", "trailing input"},
      {"2025-13-01 00:00:00", "input is out of range"},
      {"2025-01-01 24:00:00", "input is out of range"},
      {"2025-02-30 10:00:00", "no possible date and time matching input"},
      {"", "premature end of input"},
  };
  for (const auto& [text, message] : rows) {
    auto parsed = utils::time::parse_time_chrono(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

TEST_F(TimeTest, NowReadsTheLocalZone) {
  const auto now = utils::time::now_date();
  EXPECT_EQ(now.offset_seconds, 8 * 3600);
  const std::string text = utils::time::normal_time();
  ASSERT_EQ(text.size(), 19u);
  auto parsed = utils::time::parse_time_chrono(text);
  ASSERT_TRUE(parsed) << parsed.error();
  // The text carries whole seconds and comes from a second clock reading, so the two instants
  // differ slightly even when all is well.
  EXPECT_LE(std::chrono::abs(parsed->instant - now.instant), std::chrono::seconds(5));
  EXPECT_EQ(utils::time::now_chrono("%Y"), text.substr(0, 4));
}
