/*
 * Checks that Wait also drains tasks started from inside tasks, and that a group works again after
 * a Wait.
 */
#include "internal/base/task_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace kyt {
namespace {

TEST(TaskGroup, WaitDrainsTasksAndTheirChildren) {
  TaskGroup group;
  std::atomic<int> done{0};
  // Twenty parents each count once and start one child that counts once, giving 40.
  for (int i = 0; i < 20; ++i) {
    group.Go([&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
      group.Go([&] { done++; });
      done++;
    });
  }
  group.Wait();
  EXPECT_EQ(done.load(), 40);
  EXPECT_EQ(group.Running(), 0u);
  // The group is reusable after a wait.
  group.Go([&] { done++; });
  group.Wait();
  EXPECT_EQ(done.load(), 41);
}

}  // namespace
}  // namespace kyt
