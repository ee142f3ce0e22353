#pragma once
// Wall-clock times in the form "%Y-%m-%d %H:%M:%S", read and written in the
// machine's local time zone.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace utils::time {

inline constexpr std::string_view kWallClockFormat = "%Y-%m-%d %H:%M:%S";

// An instant together with the UTC offset its wall-clock reading is shown at.
struct DateTime {
  std::chrono::system_clock::time_point instant;
  std::int32_t offset_seconds = 0;

  // The wall-clock reading at the offset, rendered with a strftime format.
  std::string format(std::string_view format = kWallClockFormat) const;
  // RFC 3339 with the offset ("+08:00", or "Z" for zero) and a fraction only when non-zero.
  std::string to_rfc3339() const;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The current instant at the machine's local offset.
DateTime now_date();

// The local wall-clock time named by "%Y-%m-%d %H:%M:%S" (nothing before or after it),
// or a description of why the text does not name one.
tl::expected<DateTime, std::string> parse_time_chrono(std::string_view text);

// The current local time rendered with a strftime format.
std::string now_chrono(std::string_view format);

// now_chrono(kWallClockFormat).
std::string normal_time();

}  // namespace utils::time
