#pragma once
// Timestamps with a UTC offset, as stored in TIMESTAMPTZ columns and written to JSON.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace seaorm_db {

struct Timestamp {
  std::chrono::sys_time<std::chrono::nanoseconds> instant{};  // the moment, in UTC
  std::int32_t offset_seconds = 0;                            // offset it is shown in

  // RFC 3339: fraction only when non-zero (3, 6 or 9 digits), "Z" for offset zero.
  std::string to_rfc3339() const;
  // PostgreSQL's text output ("2025-01-02 10:30:00.5+00") or RFC 3339 input.
  static std::optional<Timestamp> parse(std::string_view text);
  // The same moment shown at offset zero.
  Timestamp utc() const { return Timestamp{instant, 0}; }

  friend bool operator==(const Timestamp& a, const Timestamp& b) { return a.instant == b.instant; }
  friend auto operator<=>(const Timestamp& a, const Timestamp& b) { return a.instant <=> b.instant; }
};

// The machine's wall clock with the local zone's offset at this instant.
Timestamp now();

}  // namespace seaorm_db
