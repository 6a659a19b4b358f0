/*
 * Exercises the error values: Errorf wrapping keeps every wrapped error findable by Is, and
 * identity rather than text decides a match. Join chains texts with newlines while each part and
 * its payload stay searchable with As. TRY either returns early with the failure or yields the
 * success value. parsePositive, doubled and checkBoth give TRY a Result and a Status to pass
 * through.
 */
#include "internal/base/error.hpp"

#include <gtest/gtest.h>

namespace kyt {
namespace {

const Error ErrSentinel("test: sentinel");

struct ServerError {
  int status;
  std::string code;
};

Result<int> parsePositive(int v) {
  if (v <= 0) return Fail("test: {} is not positive", v);
  return v;
}

Result<int> doubled(int v) {
  int x = TRY(parsePositive(v));
  return x * 2;
}

Status checkBoth(int a, int b) {
  TRY(parsePositive(a));
  TRY(parsePositive(b));
  return Ok();
}

TEST(Error, WrappingKeepsCausesReachable) {
  Error inner = Errorf("open x: {}", ErrSentinel);
  Error outer = Errorf("写入 {}: {}", "settings.json", inner);
  EXPECT_EQ(outer.Text(), "写入 settings.json: open x: test: sentinel");
  EXPECT_TRUE(Is(outer, ErrSentinel));
  EXPECT_TRUE(Is(outer, inner));
  // Is only looks down the cause chain, so the inner error does not contain the outer one.
  EXPECT_FALSE(Is(inner, outer));
  // Same text is not the same error.
  EXPECT_FALSE(Is(outer, Error("test: sentinel")));
  // The test expects a copy of the sentinel to still match it.
  Error copy = ErrSentinel;
  EXPECT_TRUE(Is(copy, ErrSentinel));
}

TEST(Error, JoinAndPayload) {
  Error typed = Error::WithPayload("api: 429 rate_limited", ServerError{429, "rate_limited"});
  Error joined = Error::Join({Error("first"), Errorf("second: {}", typed), ErrSentinel});
  EXPECT_EQ(joined.Text(), "first\nsecond: api: 429 rate_limited\ntest: sentinel");
  EXPECT_TRUE(Is(joined, ErrSentinel));
  const ServerError* se = As<ServerError>(joined);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->status, 429);
  EXPECT_EQ(se->code, "rate_limited");
  EXPECT_EQ(As<int>(joined), nullptr);
}

TEST(Error, TryPropagatesAndYields) {
  EXPECT_EQ(doubled(4).value(), 8);
  auto r = doubled(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "test: -1 is not positive");
  EXPECT_TRUE(checkBoth(1, 2));
  EXPECT_EQ(ErrText(checkBoth(1, 0)), "test: 0 is not positive");
}

}  // namespace
}  // namespace kyt
