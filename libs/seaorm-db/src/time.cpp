#include "seaorm_db/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace seaorm_db {

using namespace std::chrono;

std::string Timestamp::to_rfc3339() const {
  auto local = instant + seconds(offset_seconds);
  auto day = floor<days>(local);
  year_month_day ymd{day};
  auto tod = local - day;
  auto h = duration_cast<hours>(tod);
  auto m = duration_cast<minutes>(tod - h);
  auto s = duration_cast<seconds>(tod - h - m);
  auto ns = (tod - h - m - s).count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                                unsigned(ymd.day()), h.count(), m.count(), s.count());
  if (ns != 0) {
    if (ns % 1000000 == 0) out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0) out += fmt::format(".{:06}", ns / 1000);
    else out += fmt::format(".{:09}", ns);
  }
  if (offset_seconds == 0) return out + "Z";
  int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  return out + fmt::format("{}{:02}:{:02}", offset_seconds < 0 ? '-' : '+', off / 3600, (off % 3600) / 60);
}

namespace {
bool digits(std::string_view t, size_t pos, size_t n, int& out) {
  if (pos + n > t.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    out = out * 10 + (t[i] - '0');
  }
  return true;
}
}  // namespace

std::optional<Timestamp> Timestamp::parse(std::string_view t) {
  int y, mo, d, h, mi, s;
  if (!digits(t, 0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' ||
      !digits(t, 8, 2, d) || (t[10] != ' ' && t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2, h) || t[13] != ':' ||
      !digits(t, 14, 2, mi) || t[16] != ':' || !digits(t, 17, 2, s))
    return std::nullopt;
  size_t pos = 19;
  std::int64_t frac_ns = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    int n = 0;
    std::int64_t scale = 100000000;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      if (n < 9) frac_ns += (t[pos] - '0') * scale, scale /= 10;
      ++pos, ++n;
    }
    if (n == 0) return std::nullopt;
  }
  int offset = 0;
  if (pos < t.size()) {
    char sign = t[pos];
    if (sign == 'Z' || sign == 'z') {
      ++pos;
    } else if (sign == '+' || sign == '-') {
      int oh = 0, om = 0, os = 0;
      if (!digits(t, pos + 1, 2, oh)) return std::nullopt;
      pos += 3;
      if (pos < t.size() && t[pos] == ':') ++pos;
      if (pos < t.size() && digits(t, pos, 2, om)) pos += 2;
      if (pos < t.size() && t[pos] == ':') ++pos;
      if (pos < t.size() && digits(t, pos, 2, os)) pos += 2;
      offset = (oh * 3600 + om * 60 + os) * (sign == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  if (pos != t.size()) return std::nullopt;
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  if (!ymd.ok() || h > 24 || mi > 59 || s > 60) return std::nullopt;
  auto local = sys_days{ymd} + hours(h) + minutes(mi) + seconds(s) + nanoseconds(frac_ns);
  return Timestamp{local - seconds(offset), offset};
}

Timestamp now() {
  auto n = time_point_cast<nanoseconds>(system_clock::now());
  std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(n));
  std::tm tm{};
  localtime_r(&tt, &tm);
  return Timestamp{n, static_cast<std::int32_t>(tm.tm_gmtoff)};
}

}  // namespace seaorm_db
