/*
 * Formats instants and parses local wall-clock text. A DateTime pairs an instant with its offset
 * from UTC in seconds; both the current time and parsed text fill that offset from the system's
 * time zone. Formatting a DateTime uses only the stored offset, so a later change of zone does not
 * alter its output. now_chrono skips the pair and renders local time directly.
 */
#include "utils/time.hpp"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

namespace utils::time {
namespace {

using std::chrono::system_clock;

// Uses the reentrant call, which fills the caller's struct and not a static one shared between
// threads.
std::tm local_tm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// strftime returns 0 both when the buffer is too small and when the result is empty. The buffer
// therefore doubles from 64 bytes until something is written, and the loop gives up with an empty
// string at 8192.
std::string render(const std::tm& tm, std::string_view format) {
  const std::string fmt(format);
  std::string out(64, '\0');
  for (;;) {
    const std::size_t n = std::strftime(out.data(), out.size(), fmt.c_str(), &tm);
    if (n > 0 || fmt.empty() || out.size() > 4096) {
      out.resize(n);
      return out;
    }
    out.resize(out.size() * 2);
  }
}

std::tm utc_tm(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// Reads 1..max_digits decimal digits.
bool read_number(std::string_view text, std::size_t& pos, int max_digits, long& value, std::string& error) {
  // Fewer digits than the maximum are accepted, so "2024-1-5 3:04:05" parses. Extra digits stay
  // unread: after "20245" the year is 2024 and the following expect fails on the 5.
  const std::size_t begin = pos;
  value = 0;
  while (pos < text.size() && pos - begin < static_cast<std::size_t>(max_digits) &&
         std::isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos > begin) return true;
  error = pos >= text.size() ? "premature end of input" : "input contains invalid characters";
  return false;
}

bool expect(std::string_view text, std::size_t& pos, char c, std::string& error) {
  if (pos >= text.size()) {
    error = "premature end of input";
    return false;
  }
  if (text[pos] != c) {
    error = "input contains invalid characters";
    return false;
  }
  ++pos;
  return true;
}

// 2000 and 2024 are leap years, 1900 is not.
bool is_leap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table, so it must already be known to lie in 1..12.
int days_in_month(long y, long m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::string DateTime::format(std::string_view format) const {
  // The offset is added first and the sum is then broken down as UTC, which yields the wall-clock
  // fields of the stored offset.
  const auto shifted = system_clock::to_time_t(instant) + offset_seconds;
  return render(utc_tm(shifted), format);
}

std::string DateTime::to_rfc3339() const {
  std::string out = format("%Y-%m-%dT%H:%M:%S");
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(instant.time_since_epoch()).count() % 1'000'000;
  // A whole second gets no fraction. Otherwise trailing zeros go, so 250000 microseconds print as
  // ".25"; as the value is not zero, the trimming stops before the string is empty.
  if (micros != 0) {
    std::string fraction = fmt::format("{:06d}", micros < 0 ? micros + 1'000'000 : micros);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  if (offset_seconds == 0) return out + "Z";
  // The sign is taken off first, so that the division and remainder work on a positive number:
  // 19800 gives +05:30 and -12600 gives -03:30.
  const int minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  return out + fmt::format("{}{:02d}:{:02d}", offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

DateTime now_date() {
  // The clock is read once, so the offset is the one in force at that very instant.
  const auto now = system_clock::now();
  const std::tm tm = local_tm(system_clock::to_time_t(now));
  return DateTime{now, static_cast<std::int32_t>(tm.tm_gmtoff)};
}

// Accepts "year-month-day hour:minute:second" in local time and nothing after it. The chain stops
// at the first part that fails, so the error names that one.
tl::expected<DateTime, std::string> parse_time_chrono(std::string_view text) {
  std::string error;
  std::size_t pos = 0;
  long year, month, day, hour, minute, second;
  const bool read = read_number(text, pos, 4, year, error) && expect(text, pos, '-', error) &&
                    read_number(text, pos, 2, month, error) && expect(text, pos, '-', error) &&
                    read_number(text, pos, 2, day, error) && expect(text, pos, ' ', error) &&
                    read_number(text, pos, 2, hour, error) && expect(text, pos, ':', error) &&
                    read_number(text, pos, 2, minute, error) && expect(text, pos, ':', error) &&
                    read_number(text, pos, 2, second, error);
  // The number variables have no starting value and may be used only past this point.
  if (!read) return tl::unexpected(error);
  if (pos != text.size()) return tl::unexpected(std::string("trailing input"));
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return tl::unexpected(std::string("input is out of range"));
  }
  // Comes after the month check, which days_in_month depends on.
  if (day > days_in_month(year, month)) return tl::unexpected(std::string("no possible date and time matching input"));

  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  // Lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  // mktime rewrites its argument into a normalised time, so the requested fields are kept for the
  // comparisons below.
  const std::tm wanted = tm;
  const std::time_t t = std::mktime(&tm);
  // -1 is also the proper result for one second before the epoch, so the value alone does not
  // reject the input.
  if (t == static_cast<std::time_t>(-1) && (tm.tm_year != wanted.tm_year || tm.tm_mday != wanted.tm_mday)) {
    return tl::unexpected(std::string("input is out of range"));
  }
  // Instants are held in nanoseconds: years past 2262 (or before 1677) do not fit.
  constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::max()).count();
  // Must precede from_time_t, where scaling the seconds to the clock's finer unit would overflow.
  if (t > kLimit || t < -kLimit) return tl::unexpected(std::string("input is out of range"));
  // A reading skipped by a daylight-saving change names no local time.
  if (tm.tm_hour != wanted.tm_hour || tm.tm_min != wanted.tm_min || tm.tm_mday != wanted.tm_mday) {
    return tl::unexpected(std::string("no possible date and time matching input"));
  }
  return DateTime{system_clock::from_time_t(t), static_cast<std::int32_t>(tm.tm_gmtoff)};
}

std::string now_chrono(std::string_view format) {
  return render(local_tm(system_clock::to_time_t(system_clock::now())), format);
}

std::string normal_time() { return now_chrono(kWallClockFormat); }

}  // namespace utils::time
