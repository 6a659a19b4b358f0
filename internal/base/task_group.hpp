#pragma once
// TaskGroup: runs background tasks on threads of their own and waits for all of them to drain.

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace kyt {

// Thread safety: Go and Wait may be called from any thread, also from inside a task (Go only).
// The destructor waits for every task.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `fn` on a new thread.
  void Go(std::function<void()> fn);
  // Blocks until every task started so far, and every task they started, has returned.
  void Wait();
  // The number of tasks still running.
  size_t Running() const;

 private:
  void reap(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::thread> threads_;
  std::list<std::thread> finished_;  // returned, not yet joined
  size_t running_ = 0;
};

}  // namespace kyt
