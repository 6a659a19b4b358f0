/*
 * Converts between microsecond-precision UTC instants and text. Now truncates the system clock to
 * microseconds. split breaks an instant into a calendar date and a time of day, and the three
 * formatters build on it. ParseRFC3339 checks fixed-position fields, then reads an optional
 * fraction and a zone, and subtracts the zone offset to reach UTC. FakeClock keeps one instant
 * behind a mutex, so test code on any thread can read or move it.
 */
#include "internal/base/clock.hpp"


namespace kyt {

using namespace std::chrono;

// The cast drops any precision finer than a microsecond that the system clock reports.
Time Now() { return time_point_cast<microseconds>(system_clock::now()); }

namespace {

struct Parts {
  year_month_day date;
  hh_mm_ss<microseconds> clock;
};

Parts split(Time t) {
  // floor rounds down rather than toward zero, so instants before 1970 land on their own day and
  // the time of day is never negative: 1969-12-31T23:00:00.5 floors to 1969-12-31, leaving
  // 23:00:00.5.
  auto day = floor<days>(t);
  return {year_month_day{day}, hh_mm_ss<microseconds>{t - day}};
}

std::string formatBase(const Parts& p) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(p.date.year()),
                     static_cast<unsigned>(p.date.month()), static_cast<unsigned>(p.date.day()),
                     p.clock.hours().count(), p.clock.minutes().count(), p.clock.seconds().count());
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  // The bounds check comes before any read, so a field running past the end fails instead of
  // reading out of range.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string FormatRFC3339(Time t) {
  auto p = split(t);
  auto out = formatBase(p);
  auto us = p.clock.subseconds().count();
  if (us != 0) {
    auto frac = fmt::format("{:06}", us);
    // Trailing zeros are removed, so 500000 µs prints as "5". Because us is non-zero, some digit
    // is not '0' and find_last_not_of cannot return npos.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

std::string FormatRFC3339Millis(Time t) {
  auto p = split(t);
  // Integer division truncates rather than rounds: 999999 µs gives "999", not a carry into the
  // next second.
  return fmt::format("{}.{:03}Z", formatBase(p), p.clock.subseconds().count() / 1000);
}

std::string FormatDateUTC(Time t) {
  year_month_day d{floor<days>(t)};
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail("parsing time \"{}\": not RFC 3339", s); };
  int Y, M, D, h, m, sec;
  // The size check comes right after the year and before every other index. Twenty characters is
  // the shortest valid form (nineteen plus a zone letter), so s[4] through s[18] can then be read
  // safely.
  if (!digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return bad();
  }
  year_month_day date{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
  // date.ok() rejects days such as 2025-02-30. A seconds value of 60 is let through for a leap
  // second.
  if (!date.ok() || h > 23 || m > 59 || sec > 60) return bad();
  size_t pos = 19;
  int64_t frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first fraction digit is worth 100000 µs. After six digits the scale reaches 0 and stays
    // 0, so extra digits add nothing: ".123456789" gives 123456.
    int64_t scale = 100000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      frac += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A dot with no digits after it is rejected.
    if (pos == start) return bad();
  }
  seconds offset{0};
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The offset must be exactly "+hh:mm" or "-hh:mm". The pos + 3 check makes sure s[pos + 3]
    // exists before it is read, and "+0800" fails there.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = hours{oh} + minutes{om};
    // For example, "-01:30" becomes -90 minutes.
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return bad();
  }
  // Any text after the zone is rejected, such as "Zjunk".
  if (pos != s.size()) return bad();
  // A leap second is read as the last second of its minute.
  if (sec == 60) sec = 59;
  Time t = sys_days{date} + hours{h} + minutes{m} + seconds{sec} + microseconds{frac};
  // Subtracting the offset turns local time into UTC: 16:09:10+08:00 becomes 08:09:10, and
  // 00:30-01:30 becomes 02:00.
  return t - offset;
}

Time FakeClock::Now() const {
  // The lock lets a Clock made by AsClock read the time while another thread calls Set or Advance.
  std::lock_guard lock(mu_);
  return now_;
}

void FakeClock::Set(Time t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

void FakeClock::Advance(std::chrono::microseconds d) {
  std::lock_guard lock(mu_);
  now_ += d;
}

}  // namespace kyt
