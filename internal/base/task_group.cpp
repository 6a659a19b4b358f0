#include "internal/base/task_group.hpp"

namespace kyt {

void TaskGroup::Go(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  reap(lock);
  ++running_;
  auto it = threads_.emplace(threads_.end());
  // The thread moves itself to finished_ when done, so a long-lived group does not pile up
  // threads that ended long ago.
  *it = std::thread([this, it, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;
    std::lock_guard done(mu_);
    finished_.splice(finished_.end(), threads_, it);
    --running_;
    cv_.notify_all();
  });
}

void TaskGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return running_ == 0; });
  reap(lock);
}

size_t TaskGroup::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void TaskGroup::reap(std::unique_lock<std::mutex>& lock) {
  std::list<std::thread> done;
  done.swap(finished_);
  lock.unlock();
  for (auto& t : done) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // a task reaping itself cannot join itself; it has finished its work
    } else {
      t.join();
    }
  }
  lock.lock();
}

}  // namespace kyt
