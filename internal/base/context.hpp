#pragma once
// Context: a cancellable scope with an optional deadline, passed to every blocking operation.
// Children end with their parent; the first reason to end a context is the one it keeps.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "internal/base/error.hpp"

namespace kyt {

// The errors a context ends with.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

namespace detail {
struct ContextState;
}

class CancelFunc;

// A handle to a cancellable scope. Copies refer to the same scope.
// Thread safety: every member may be called from any thread.
class Context {
 public:
  // The root context: never ends, no deadline.
  static Context Background();

  // A child that ends when `cancel` is called or the parent ends.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child that also ends at `deadline` (never later than the parent's own deadline).
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline);
  // A child that also ends `timeout` from now.
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

  // Ok while the context is live; ErrCanceled or ErrDeadlineExceeded once it ended.
  Status Err() const;
  // The reason given to the cancel that ended the context (its Err() when none was given),
  // or Ok while the context is live.
  Status Cause() const;
  // True once the context ended.
  bool Done() const { return !Err(); }
  // The effective deadline, if any.
  std::optional<SteadyTime> Deadline() const;

  // Blocks until the context ends or `until` passes; returns Done().
  bool WaitUntil(SteadyTime until) const;
  // Blocks until the context ends.
  void Wait() const;

 private:
  friend class OnCancel;
  friend class CancelFunc;
  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> s_;
};

// Ends a context made by WithCancel/WithDeadline/WithTimeout. Calling it again does nothing.
class CancelFunc {
 public:
  CancelFunc() = default;
  // Ends the context with ErrCanceled.
  void operator()() const;
  // Ends the context with ErrCanceled, keeping `reason` as its Cause (first reason wins).
  void operator()(Error reason) const;

 private:
  friend class Context;
  explicit CancelFunc(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> s_;
};

// Runs a callback once when a context ends, for as long as this object lives. When the context
// has already ended, the callback runs at once, in the constructor. The destructor unregisters it
// and, should the callback be running on another thread at that moment, waits for it to finish.
// The callback runs on the thread that ends the context and must not block.
class OnCancel {
 public:
  OnCancel(const Context& ctx, std::function<void()> fn);
  ~OnCancel();
  OnCancel(const OnCancel&) = delete;
  OnCancel& operator=(const OnCancel&) = delete;

 private:
  std::shared_ptr<detail::ContextState> s_;
  uint64_t id_ = 0;
};

// Waits for `d` or until `ctx` ends. Returns ctx.Err() when the context ended first, Ok otherwise.
Status Sleep(const Context& ctx, Duration d);

}  // namespace kyt
