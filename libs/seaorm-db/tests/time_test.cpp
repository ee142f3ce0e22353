/*
 * Checks that timestamps read from database text print as RFC 3339 in UTC, that parsed text keeps
 * its own offset, and that the current time carries the process's local offset.
 */
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "seaorm_db/pg/value.hpp"
#include "seaorm_db/time.hpp"

using seaorm_db::Timestamp;

TEST(Time, Rfc3339FromDatabaseText) {
  struct Case {
    const char* db;
    const char* json;
  };
  // Fractions print in groups of three digits, so .5 becomes .500. Offsets are worked out: 05:00
  // at -05:30 is 10:30 UTC.
  const Case cases[] = {
      {"2025-03-04 10:30:00.5+00", "2025-03-04T10:30:00.500Z"},
      {"2025-03-04 10:30:00+00", "2025-03-04T10:30:00Z"},
      {"2025-03-04 10:30:00.000001+00", "2025-03-04T10:30:00.000001Z"},
      {"2025-03-04 18:30:00+08", "2025-03-04T10:30:00Z"},  // whatever the session zone: UTC
      {"2025-03-04 05:00:00-05:30", "2025-03-04T10:30:00Z"},
  };
  for (const auto& c : cases) {
    auto t = seaorm_db::pg::Value<Timestamp>::read(c.db, false);
    ASSERT_TRUE(t.has_value()) << c.db;
    EXPECT_EQ(t->to_rfc3339(), c.json) << c.db;
  }
  EXPECT_FALSE(Timestamp::parse("2025-13-01 00:00:00").has_value());
  // Unlike the database reads above, parse keeps the +02:00 offset and all nine fraction digits.
  EXPECT_EQ(Timestamp::parse("2025-03-04T10:30:00.123456789+02:00")->to_rfc3339(),
            "2025-03-04T10:30:00.123456789+02:00");
}

TEST(Time, NowCarriesTheLocalOffset) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  auto t = seaorm_db::now();
  EXPECT_EQ(t.offset_seconds, 8 * 3600);
  EXPECT_EQ(t.to_rfc3339().substr(t.to_rfc3339().size() - 6), "+08:00");
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}
