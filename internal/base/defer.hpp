#pragma once
// Defer: runs a callable when the scope ends, unless cancelled (for cleanup that success keeps).

#include <utility>

namespace kyt {

template <class F>
class [[nodiscard]] Defer {
 public:
  explicit Defer(F fn) : fn_(std::move(fn)) {}
  ~Defer() {
    if (armed_) fn_();
  }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  // Keeps the callable from running.
  void Cancel() { armed_ = false; }

 private:
  F fn_;
  bool armed_ = true;
};

}  // namespace kyt
