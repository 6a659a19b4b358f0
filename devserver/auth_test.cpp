/*
 * Checks the name and password rules, hashing, tokens and limiter against fixed examples. The
 * cases cover lengths counted in characters, invalid UTF-8, salted hashes that still verify,
 * malformed stored hashes, and the sliding-window arithmetic.
 */
#include "devserver/auth.hpp"

#include <gtest/gtest.h>

namespace kyt::devserver {
namespace {

using namespace std::chrono;

TEST(Auth, NamesAndPasswords) {
  struct Case {
    std::string name;
    bool ok;
  } names[] = {
      {"张三", true},           {"ab", true},     {"a", false},          {"Player_1-x", true},
      {"十五个字的名字十五个字的名字十五", false}, {"十五个字的名字十五个字的名字十", true},
      {"has space", false},     {"emoji😀", false}, {"名\xff", false},      {"dot.name", false},
      {"", false},              {"ÀB", false},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidName(c.name), c.ok);
  }
  EXPECT_FALSE(ValidPassword("1234567"));
  EXPECT_TRUE(ValidPassword("12345678"));
  EXPECT_TRUE(ValidPassword("密码密码密码密码"));  // eight characters, 24 bytes
  EXPECT_TRUE(ValidPassword(std::string(72, 'x')));
  EXPECT_FALSE(ValidPassword(std::string(73, 'x')));
  EXPECT_FALSE(ValidPassword("12345678\xff"));
  EXPECT_EQ(NameKey("Grubby迷弟"), "grubby迷弟");
}

TEST(Auth, PasswordHashes) {
  HashCost cheap{10, 8, 1};
  auto h = HashPassword("correct horse", cheap).value();
  auto again = HashPassword("correct horse", cheap).value();
  EXPECT_NE(h, again);  // salted
  // The prefix shows the cost is stored as given: logN 10, r 8, p 1.
  EXPECT_EQ(h.rfind("scrypt$10$8$1$", 0), 0u);
  EXPECT_TRUE(VerifyPassword("correct horse", h));
  EXPECT_FALSE(VerifyPassword("correct horsE", h));
  // The malformed hashes are: empty, undecodable key, logN out of range, the wrong scheme and a
  // truncated key. Each makes VerifyPassword return false.
  for (const std::string& bad : std::vector<std::string>{"", "scrypt$10$8$1$x$y", "scrypt$99$8$1$AAAA$AAAA", "bcrypt$10$8$1$AAAA$AAAA",
                          h.substr(0, h.size() - 4)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(VerifyPassword("correct horse", bad));
  }
  auto t = NewToken().value();
  EXPECT_EQ(t.size(), 64u);
  EXPECT_NE(t, NewToken().value());
  // The expected value is the standard SHA-256 test vector for "abc", in lower-case hex.
  EXPECT_EQ(TokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Auth, LimiterCountsWithinItsWindow) {
  Limiter l(3, seconds(60));
  Time t0 = sys_days{2026y / 1 / 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l.RetryAfter("a", t0 + seconds(i)), 0);
    l.Note("a", t0 + seconds(i));
  }
  // The oldest event, at 0 s, leaves the window at 60 s, which is 50 s from 10 s.
  EXPECT_EQ(l.RetryAfter("a", t0 + seconds(10)), 50);
  EXPECT_EQ(l.RetryAfter("b", t0 + seconds(10)), 0);
  // At exactly 60 s the event at 0 s is pruned, leaving two of three.
  EXPECT_EQ(l.RetryAfter("a", t0 + seconds(60)), 0);  // the first one has left the window
  l.Note("a", t0 + seconds(61));
  l.Forget("a");
  // Forget clears the key even after a fourth event was noted.
  EXPECT_EQ(l.RetryAfter("a", t0 + seconds(61)), 0);
}

}  // namespace
}  // namespace kyt::devserver
