#pragma once
// Wall-clock time: the Time type of records, RFC 3339 text, and an injectable clock.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/error.hpp"

namespace kyt {

// An instant, in microseconds since the Unix epoch (UTC).
using Time = std::chrono::sys_time<std::chrono::microseconds>;

// A source of the current wall-clock time. An empty Clock means the system clock.
using Clock = std::function<Time()>;

// The system's current time.
Time Now();
// `clock()` when set, else the system's current time.
inline Time NowFrom(const Clock& clock) { return clock ? clock() : Now(); }

// "2025-03-01T08:09:10.123456Z": UTC, fractional seconds without trailing zeros (none when whole).
std::string FormatRFC3339(Time t);
// "2025-03-01T08:09:10.123Z": UTC with exactly three fractional digits.
std::string FormatRFC3339Millis(Time t);
// Parses RFC 3339 text ("Z" or a numeric offset; fractions beyond microseconds are truncated).
Result<Time> ParseRFC3339(std::string_view text);
// The UTC date as YYYYMMDD.
std::string FormatDateUTC(Time t);

// A clock that tests set by hand. Thread safety: all members may be called from any thread.
class FakeClock {
 public:
  explicit FakeClock(Time start) : now_(start) {}
  Time Now() const;
  void Set(Time t);
  void Advance(std::chrono::microseconds d);
  // A Clock reading this object; it must outlive every user of the returned function.
  Clock AsClock() const {
    return [this] { return Now(); };
  }

 private:
  mutable std::mutex mu_;
  Time now_;
};

}  // namespace kyt
