/*
 * Implements cancellable scopes as shared ContextState nodes arranged in a tree. cancel ends a
 * node under its lock, then runs its callbacks and cancels its live children outside the lock.
 * Deadlines are enforced two ways: a single lazily started timer thread cancels contexts when
 * their time comes, and checkDeadline notices an expired deadline immediately whenever Err, Cause,
 * a new child or an OnCancel asks. A child records the earlier of its own and its parent's
 * deadline, and needs a timer only when its own is earlier.
 */
#include "internal/base/context.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace kyt {

const Error ErrCanceled("context canceled");
const Error ErrDeadlineExceeded("context deadline exceeded");

namespace detail {

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Error> cause;
  std::optional<SteadyTime> deadline;
  bool cancelable = true;  // false only for Background, which therefore keeps no children
  std::shared_ptr<ContextState> parent;
  // 0 means the node is not registered in its parent's children.
  uint64_t idInParent = 0;
  uint64_t nextId = 1;
  // Children are held weakly, so a parent does not keep discarded children alive.
  std::map<uint64_t, std::weak_ptr<ContextState>> children;
  // Callback ids and child ids come from the same nextId counter, which starts at 1, so 0 stays
  // free to mean "not registered".
  std::map<uint64_t, std::function<void()>> callbacks;
  // firing and firingThread tell the OnCancel destructor whether callbacks are running, and on
  // which thread.
  bool firing = false;
  std::thread::id firingThread;
};

namespace {

// Ends `s` with `err` and `cause` unless it already ended, then its callbacks and children.
void cancel(const std::shared_ptr<ContextState>& s, const Error& err, const Error& cause) {
  // Callbacks and children are moved out under the lock and handled after it is released. A
  // callback may then call Err or destroy an OnCancel, and a child's cancel may lock its parent,
  // without deadlocking on s->mu.
  std::map<uint64_t, std::function<void()>> callbacks;
  std::vector<std::shared_ptr<ContextState>> children;
  {
    std::lock_guard lock(s->mu);
    // Once err is set, later cancels return here, which keeps the first error and cause and runs
    // the callbacks once.
    if (s->err) return;
    s->err = err;
    s->cause = cause;
    callbacks.swap(s->callbacks);
    for (auto& [id, weak] : s->children) {
      if (auto c = weak.lock()) children.push_back(std::move(c));
    }
    s->children.clear();
    s->firing = true;
    s->firingThread = std::this_thread::get_id();
  }
  s->cv.notify_all();
  for (auto& [id, fn] : callbacks) fn();
  // Each child is ended with the same err and cause as its parent.
  for (auto& c : children) cancel(c, err, cause);
  {
    std::lock_guard lock(s->mu);
    s->firing = false;
  }
  s->cv.notify_all();
  // Removes this node from its parent's map, so a long-lived parent does not collect dead entries.
  // Background is skipped because it never registers children.
  if (s->parent && s->parent->cancelable) {
    std::lock_guard lock(s->parent->mu);
    s->parent->children.erase(s->idInParent);
  }
}

// One thread ends every context whose deadline passes.
class DeadlineTimers {
 public:
  static DeadlineTimers& Get() {
    static DeadlineTimers timers;
    return timers;
  }

  void Add(SteadyTime at, std::weak_ptr<ContextState> s) {
    std::lock_guard lock(mu_);
    // The timer thread starts on the first Add.
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    // The loop sleeps until the earliest entry, so it only needs waking when the new entry goes to
    // the front.
    bool earliest = queue_.empty() || at < queue_.top().at;
    queue_.push(Entry{at, std::move(s)});
    if (earliest) cv_.notify_one();
  }

  // Runs at static destruction: it sets stop_, wakes the loop and joins it.
  ~DeadlineTimers() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Entry {
    SteadyTime at;
    std::weak_ptr<ContextState> s;
    // Used with std::greater, this turns priority_queue into a min-heap with the earliest deadline
    // on top.
    bool operator>(const Entry& o) const { return at > o.at; }
  };

  void loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto at = queue_.top().at;
      if (std::chrono::steady_clock::now() < at) {
        // After waking, the loop checks again: an earlier entry may have arrived, or the wakeup
        // may be spurious.
        cv_.wait_until(lock, at);
        continue;
      }
      auto weak = queue_.top().s;
      queue_.pop();
      // The timer lock is released during cancel, because callbacks may create contexts with
      // deadlines and call Add, which takes mu_.
      lock.unlock();
      // A context already freed before its deadline is simply skipped.
      if (auto s = weak.lock()) cancel(s, ErrDeadlineExceeded, ErrDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  std::thread thread_;
  bool stop_ = false;
};

// Notices a passed deadline at once, without waiting for the timer thread.
void checkDeadline(const std::shared_ptr<ContextState>& s) {
  bool expired;
  {
    std::lock_guard lock(s->mu);
    expired = !s->err && s->deadline && std::chrono::steady_clock::now() >= *s->deadline;
  }
  if (expired) cancel(s, ErrDeadlineExceeded, ErrDeadlineExceeded);
}

std::shared_ptr<ContextState> newChild(const std::shared_ptr<ContextState>& parent,
                                       std::optional<SteadyTime> deadline) {
  // Checking the parent first means that a child of a parent whose deadline just passed is born
  // ended, even before the timer thread runs.
  checkDeadline(parent);
  auto child = std::make_shared<ContextState>();
  child->parent = parent;
  std::optional<SteadyTime> parentDeadline;
  std::optional<Error> parentErr, parentCause;
  {
    std::lock_guard lock(parent->mu);
    parentDeadline = parent->deadline;
    if (parent->err) {
      parentErr = parent->err;
      parentCause = parent->cause;
    } else if (parent->cancelable) {
      // Registration and the check of parent->err happen under one lock. Either a later parent
      // cancel finds this child, or the child sees the error here and is cancelled below.
      child->idInParent = parent->nextId++;
      parent->children.emplace(child->idInParent, child);
    }
  }
  // The parent's deadline ends the child through the parent; a later one of our own is pointless.
  bool ownTimer = deadline && (!parentDeadline || *deadline < *parentDeadline);
  child->deadline = ownTimer ? deadline : parentDeadline;
  if (parentErr) {
    // A child of an ended parent inherits both the parent's err and its cause.
    cancel(child, *parentErr, *parentCause);
  } else if (ownTimer) {
    // A deadline already in the past ends the child at once instead of queuing a timer.
    if (std::chrono::steady_clock::now() >= *deadline) {
      cancel(child, ErrDeadlineExceeded, ErrDeadlineExceeded);
    } else {
      DeadlineTimers::Get().Add(*deadline, child);
    }
  }
  return child;
}

}  // namespace
}  // namespace detail

Context Context::Background() {
  static const auto root = [] {
    auto s = std::make_shared<detail::ContextState>();
    // Background is not cancelable, so newChild never registers children in it.
    s->cancelable = false;
    return s;
  }();
  return Context(root);
}

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  auto s = detail::newChild(parent.s_, std::nullopt);
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent, SteadyTime deadline) {
  auto s = detail::newChild(parent.s_, deadline);
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, std::chrono::steady_clock::now() + timeout);
}

Status Context::Err() const {
  // checkDeadline runs first, so Err reports an expired deadline even when the timer thread has
  // not yet fired.
  detail::checkDeadline(s_);
  std::lock_guard lock(s_->mu);
  if (s_->err) return Fail(*s_->err);
  return Ok();
}

Status Context::Cause() const {
  detail::checkDeadline(s_);
  std::lock_guard lock(s_->mu);
  if (s_->cause) return Fail(*s_->cause);
  return Ok();
}

std::optional<SteadyTime> Context::Deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

bool Context::WaitUntil(SteadyTime until) const {
  {
    std::unique_lock lock(s_->mu);
    // The predicate re-reads err under the lock, guarding against missed and spurious wakeups.
    // Done then re-checks the deadline.
    s_->cv.wait_until(lock, until, [&] { return s_->err.has_value(); });
  }
  return Done();
}

void Context::Wait() const {
  std::unique_lock lock(s_->mu);
  // This wait relies on cancel's notify, whether from a CancelFunc, a parent or the timer thread,
  // to learn that a deadline has passed.
  s_->cv.wait(lock, [&] { return s_->err.has_value(); });
}

void CancelFunc::operator()() const {
  // A default-constructed CancelFunc holds no state and does nothing.
  if (s_) detail::cancel(s_, ErrCanceled, ErrCanceled);
}

void CancelFunc::operator()(Error reason) const {
  // Err stays ErrCanceled; only the cause carries reason.
  if (s_) detail::cancel(s_, ErrCanceled, reason);
}

OnCancel::OnCancel(const Context& ctx, std::function<void()> fn) : s_(ctx.s_) {
  detail::checkDeadline(s_);
  {
    std::lock_guard lock(s_->mu);
    // Registration happens under the lock, so the callback is either stored before any cancel
    // swaps the map or not stored at all.
    if (!s_->err) {
      id_ = s_->nextId++;
      s_->callbacks.emplace(id_, std::move(fn));
      return;
    }
  }
  // For a context that has already ended, fn runs here outside the lock. id_ stays 0, so the
  // destructor does nothing.
  fn();
}

OnCancel::~OnCancel() {
  // 0 means the callback ran in the constructor and was never registered.
  if (id_ == 0) return;
  std::unique_lock lock(s_->mu);
  // A successful erase means the callback was never taken and will not run.
  if (s_->callbacks.erase(id_) > 0) return;
  // Already taken by a cancel: wait until the callbacks have run, unless this is that thread.
  s_->cv.wait(lock, [&] { return !s_->firing || s_->firingThread == std::this_thread::get_id(); });
}

Status Sleep(const Context& ctx, Duration d) {
  // A true result means the context ended before the sleep ran out, so its error is returned.
  if (ctx.WaitUntil(std::chrono::steady_clock::now() + d)) return ctx.Err();
  return Ok();
}

}  // namespace kyt
