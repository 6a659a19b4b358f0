/*
 * Exercises Context behaviour through the public API alone. It covers cancellation flowing only to
 * descendants, deadlines clamped to the parent's, first-reason-wins for both Err and Cause, and
 * OnCancel running once under concurrent cancels or at once on an ended context. It also checks
 * that Sleep returns early when its context ends. Timing-based cases use margins of tens of
 * milliseconds.
 */
#include "internal/base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kyt {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesDescendantsOnly) {
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  // The grandchild's one-hour timeout cannot fire during the test, so its ErrCanceled can only
  // come from its parent.
  auto [grandchild, cancelGrandchild] = Context::WithTimeout(child, 1h);
  auto [sibling, cancelSibling] = Context::WithCancel(parent);

  cancelChild();
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
  EXPECT_TRUE(Is(grandchild.Err(), ErrCanceled));
  // A true Status here means Ok: the parent and sibling are still live.
  EXPECT_TRUE(parent.Err());
  EXPECT_TRUE(sibling.Err());

  cancelParent();
  EXPECT_TRUE(Is(sibling.Err(), ErrCanceled));
  // A child of an ended context is born ended.
  auto [late, cancelLate] = Context::WithCancel(parent);
  EXPECT_TRUE(late.Done());
  EXPECT_TRUE(Context::Background().Err());
}

TEST(Context, ChildDeadlineNeverExceedsParents) {
  const auto end = std::chrono::steady_clock::now() + 100ms;
  auto [parent, cancelParent] = Context::WithDeadline(Context::Background(), end);
  auto [child, cancelChild] = Context::WithDeadline(parent, end + 1h);
  ASSERT_TRUE(parent.Deadline() && child.Deadline());
  // The child asked for one hour later but records the parent's deadline.
  EXPECT_EQ(*child.Deadline(), end);

  auto [shorter, cancelShorter] = Context::WithDeadline(parent, end - 50ms);
  EXPECT_EQ(*shorter.Deadline(), end - 50ms);

  // Wait returns only when the timer thread ends the parent, which cascades to the child.
  child.Wait();
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(Is(parent.Err(), ErrDeadlineExceeded));

  // A deadline already in the past ends the context during creation.
  auto [past, cancelPast] = Context::WithDeadline(Context::Background(), std::chrono::steady_clock::now() - 1s);
  EXPECT_TRUE(Is(past.Err(), ErrDeadlineExceeded));
}

TEST(Context, FirstReasonWins) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  Error closed("room closed"), left("user left");
  cancel(closed);
  cancel(left);
  // The sleep outlasts the 20ms timeout. The deadline then finds the context already ended and
  // changes nothing.
  std::this_thread::sleep_for(40ms);
  EXPECT_TRUE(Is(ctx.Err(), ErrCanceled));  // the deadline came second
  EXPECT_TRUE(Is(ctx.Cause(), closed));
  EXPECT_FALSE(Is(ctx.Cause(), left));

  auto [timed, cancelTimed] = Context::WithTimeout(Context::Background(), 1ms);
  timed.Wait();
  // Cancelling after the deadline fired leaves both Err and Cause as ErrDeadlineExceeded.
  cancelTimed(closed);
  EXPECT_TRUE(Is(timed.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(Is(timed.Cause(), ErrDeadlineExceeded));
}

TEST(Context, CallbackRunsExactlyOnce) {
  for (int round = 0; round < 50; ++round) {
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    auto [ctx, cancel] = Context::WithCancel(parent);
    std::atomic<int> runs{0};
    {
      OnCancel reg(ctx, [&] { runs++; });
      std::vector<std::thread> threads;
      // The parent and the child are cancelled from four threads at once. Each lambda holds its
      // own copy of a CancelFunc.
      threads.emplace_back([&, c = cancelParent] { c(); });
      for (int i = 0; i < 3; ++i) threads.emplace_back([&, c = cancel] { c(); });
      for (auto& t : threads) t.join();
    }
    // Only the first cancel swaps out the callbacks, so the count must be 1 after all 50 rounds of
    // races.
    EXPECT_EQ(runs.load(), 1);
  }
}

TEST(Context, CallbackRegistrationLifetime) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  int early = 0, late = 0;
  { OnCancel reg(ctx, [&] { early++; }); }  // unregistered before the cancel
  cancel();
  OnCancel reg(ctx, [&] { late++; });  // already ended: runs at once
  EXPECT_EQ(early, 0);
  EXPECT_EQ(late, 1);
}

TEST(Context, SleepReturnsEarlyOnCancel) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto start = std::chrono::steady_clock::now();
  auto st = Sleep(ctx, 1h);
  canceller.join();
  EXPECT_TRUE(Is(st, ErrCanceled));
  // The bound is far below the one-hour sleep, showing the cancel cut it short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

  // Background never ends, so Sleep returns Ok, which tests as true.
  EXPECT_TRUE(Sleep(Context::Background(), 1ms));
  auto [timed, cancelTimed] = Context::WithTimeout(Context::Background(), 10ms);
  // The 10ms deadline ends a one-hour sleep with ErrDeadlineExceeded.
  EXPECT_TRUE(Is(Sleep(timed, 1h), ErrDeadlineExceeded));
}

}  // namespace
}  // namespace kyt
