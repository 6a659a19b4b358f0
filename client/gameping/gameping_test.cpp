/*
 * Drives Publisher against an in-memory View and a FakeClock with a 10 ms beat, reading the words
 * through atomic_ref while the heartbeat thread writes them. One test follows the counter through
 * a live value, a zero value and an expired value. The other checks that a failed open is
 * attempted once and its error returned on every call.
 */
#include "client/gameping/gameping.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kyt::gameping {
namespace {

using namespace std::chrono_literals;

// The section as plain memory, readable by the test while the publisher writes.
struct Memory : View {
  explicit Memory(uint32_t* w) : words(w) {}
  uint32_t* Words() override { return words; }
  uint32_t* words;
};

uint32_t load(uint32_t& w) { return std::atomic_ref<uint32_t>(w).load(); }

class Ping : public ::testing::Test {
 protected:
  Opener opener() {
    return [this]() -> Result<std::unique_ptr<View>> {
      ++opens;
      return std::unique_ptr<View>(std::make_unique<Memory>(words));
    };
  }
  // Waits (bounded) until the counter moves past `from`.
  bool moves(uint32_t from) {
    // Polls up to 200 times at 5 ms, about one second in all, before giving up.
    for (int i = 0; i < 200; ++i) {
      if (load(words[1]) != from) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  alignas(16) uint32_t words[4] = {};
  int opens = 0;
  FakeClock clock{Time{} + std::chrono::hours(1)};
};

TEST_F(Ping, PublishAndHeartbeat) {
  Publisher p(opener(), clock.AsClock(), 10ms);
  ASSERT_TRUE(p.Publish(35));
  EXPECT_EQ(load(words[0]), kMagic);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(words), 4), "KYTP");
  EXPECT_GE(load(words[1]), 1u);
  EXPECT_EQ(load(words[2]), 35u);
  EXPECT_EQ(load(words[3]), 0u);
  EXPECT_TRUE(moves(load(words[1]))) << "the heartbeat keeps a live value moving";

  ASSERT_TRUE(p.Publish(-5));
  EXPECT_EQ(load(words[2]), 0u);
  uint32_t stopped = load(words[1]);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(load(words[1]), stopped) << "no heartbeat without a value";

  ASSERT_TRUE(p.Publish(80));
  EXPECT_TRUE(moves(load(words[1])));
  // 46 s exceeds the 45 s keep-alive. The 30 ms sleep lets a tick already under way finish before
  // the counter is sampled.
  clock.Advance(46s);  // published once, 46 s ago: the counter stops
  std::this_thread::sleep_for(30ms);
  uint32_t stale = load(words[1]);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(load(words[1]), stale);
  EXPECT_EQ(opens, 1);
}

TEST_F(Ping, AFailedOpenIsNeverRetried) {
  int attempts = 0;
  Publisher p([&]() -> Result<std::unique_ptr<View>> {
    ++attempts;
    return Fail("CreateFileMapping: access denied");
  });
  EXPECT_EQ(ErrText(p.Publish(10)), "CreateFileMapping: access denied");
  EXPECT_EQ(ErrText(p.Publish(20)), "CreateFileMapping: access denied");
  EXPECT_EQ(attempts, 1);
  // The process-wide Publish is expected to report the non-Windows failure.
  EXPECT_EQ(ErrText(Publish(5)), "只支持 Windows");
}

}  // namespace
}  // namespace kyt::gameping
