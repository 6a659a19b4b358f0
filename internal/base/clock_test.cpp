/*
 * Checks that each formatter gives the expected text for table cases, one of them before 1970, and
 * that the full form parses back to the same instant. Also checks that parsing applies offsets,
 * accepts lower-case separators, truncates long fractions, folds leap seconds and rejects
 * malformed text. Finally checks that FakeClock plugs into NowFrom.
 */
#include "internal/base/clock.hpp"

#include <gtest/gtest.h>

namespace kyt {
namespace {

using namespace std::chrono;

// Builds a UTC instant from calendar fields. us defaults to 0, so whole-second cases carry no
// fraction.
Time at(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

TEST(Clock, FormatRFC3339) {
  struct Case {
    Time t;
    std::string full, millis, date;
  } cases[] = {
      {at(2025, 3, 1, 8, 9, 10, 123000), "2025-03-01T08:09:10.123Z", "2025-03-01T08:09:10.123Z", "20250301"},
      {at(2024, 12, 31, 23, 59, 59, 999999), "2024-12-31T23:59:59.999999Z", "2024-12-31T23:59:59.999Z",
       "20241231"},
      {at(2000, 1, 1, 0, 0, 0), "2000-01-01T00:00:00Z", "2000-01-01T00:00:00.000Z", "20000101"},
      {at(1969, 12, 31, 23, 0, 0, 500000), "1969-12-31T23:00:00.5Z", "1969-12-31T23:00:00.500Z", "19691231"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(FormatRFC3339(c.t), c.full);
    EXPECT_EQ(FormatRFC3339Millis(c.t), c.millis);
    EXPECT_EQ(FormatDateUTC(c.t), c.date);
    // Parsing the full text must give back the exact instant, fraction included.
    EXPECT_EQ(ParseRFC3339(c.full).value(), c.t);
  }
}

TEST(Clock, ParseRFC3339) {
  struct Case {
    std::string text;
    Time want;
  } good[] = {
      {"2025-03-01T16:09:10+08:00", at(2025, 3, 1, 8, 9, 10)},
      {"2025-03-01T00:30:00-01:30", at(2025, 3, 1, 2, 0, 0)},
      {"2025-03-01t08:09:10.123456789z", at(2025, 3, 1, 8, 9, 10, 123456)},
      {"2016-12-31T23:59:60Z", at(2016, 12, 31, 23, 59, 59)},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(*t, c.want);
  }
  // The cases cover the empty string, a missing time, a missing zone, an impossible date, hour 24,
  // an empty fraction, trailing text, an offset without a colon and a non-ASCII leading digit.
  for (std::string bad : {"", "2025-03-01", "2025-03-01T08:09:10", "2025-02-30T00:00:00Z",
                          "2025-03-01T24:00:00Z", "2025-03-01T08:09:10.Z", "2025-03-01T08:09:10Zjunk",
                          "2025-03-01T08:09:10+0800", "２025-03-01T08:09:10Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseRFC3339(bad));
  }
}

TEST(Clock, FakeClock) {
  FakeClock clock(at(2025, 1, 1, 0, 0, 0));
  // The Clock is taken before Advance but still sees the change, because it reads the FakeClock
  // object each time.
  Clock fn = clock.AsClock();
  clock.Advance(seconds{90});
  EXPECT_EQ(NowFrom(fn), at(2025, 1, 1, 0, 1, 30));
  // An empty Clock falls back to the system clock, which is expected to be past the fixed start.
  EXPECT_GT(NowFrom(Clock{}), at(2025, 1, 1, 0, 0, 0));
}

}  // namespace
}  // namespace kyt
