#pragma once
// Error values, Result<T> and Status: errors wrap their causes, sentinels are recognised through
// any wrapping with Is, typed payloads are recovered with As<T>, and TRY propagates failures.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kyt {

namespace detail {
// One address per payload type, so payloads are told apart without RTTI.
template <class T>
inline constexpr char kPayloadTag = 0;
}  // namespace detail

// A cheap, immutable error value. Copies share identity, so a copy of a sentinel is still that
// sentinel. Thread safety: immutable once built; copies may be used from any thread.
class Error {
 public:
  // A new error with its own identity; use it for sentinels and leaf errors.
  explicit Error(std::string text);

  // An error whose text is `text` and whose causes are `causes` (as Go's %w).
  static Error Wrap(std::string text, std::vector<Error> causes);

  // An error carrying a typed value, recovered later with As<T>.
  template <class T>
  static Error WithPayload(std::string text, T value) {
    Error e(std::move(text));
    e.node_->payload = std::make_shared<const T>(std::move(value));
    e.node_->payload_type = &detail::kPayloadTag<T>;
    return e;
  }

  // Several errors as one: the texts on separate lines, each one reachable through Is and As.
  static Error Join(std::vector<Error> errors);

  // The full text, causes included where the text was formatted with them.
  const std::string& Text() const { return node_->text; }
  const std::vector<Error>& Causes() const { return node_->causes; }

  // True when `target` is this error or any error reachable through its causes.
  bool Is(const Error& target) const;

  // The first payload of type T in this error or its causes, or nullptr.
  template <class T>
  const T* As() const {
    if (node_->payload && node_->payload_type == &detail::kPayloadTag<T>) {
      return static_cast<const T*>(node_->payload.get());
    }
    for (const auto& c : node_->causes) {
      if (const T* p = c.As<T>()) return p;
    }
    return nullptr;
  }

  // Same identity (not merely the same text).
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
    std::shared_ptr<const void> payload;
    const void* payload_type = nullptr;
  };
  std::shared_ptr<Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// True when `err` is or wraps `target`.
inline bool Is(const Error& err, const Error& target) { return err.Is(target); }
// True when `s` failed with an error that is or wraps `target`.
template <class T>
bool Is(const std::expected<T, Error>& r, const Error& target) {
  return !r && r.error().Is(target);
}
// The first payload of type T reachable from `err`, or nullptr.
template <class T>
const T* As(const Error& err) {
  return err.As<T>();
}

// A successful Status.
inline Status Ok() { return {}; }

namespace detail {
template <class A>
void collectCause(std::vector<Error>& out, const A& a) {
  if constexpr (std::is_same_v<std::remove_cvref_t<A>, Error>) out.push_back(a);
}
}  // namespace detail

// Formats a text with {fmt}; every Error argument becomes a cause of the result, so that
// Errorf("写入 {}: {}", name, err) keeps `err` reachable.
template <class... A>
Error Errorf(fmt::format_string<A...> f, A&&... args) {
  std::vector<Error> causes;
  (detail::collectCause(causes, args), ...);
  auto text = fmt::format(f, std::forward<A>(args)...);
  return Error::Wrap(std::move(text), std::move(causes));
}

// The failure value for a Result or Status: `return Fail(err);` or `return Fail("api: {}", x);`.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
template <class... A>
std::unexpected<Error> Fail(fmt::format_string<A...> f, A&&... args) {
  return std::unexpected<Error>(Errorf(f, std::forward<A>(args)...));
}

// The Status of a Result: its error, or Ok when it holds a value.
template <class T>
Status ToStatus(const std::expected<T, Error>& r) {
  if (r) return Ok();
  return std::unexpected<Error>(r.error());
}

// The text of a Status or Result's error, or "" on success (for logs and tests).
template <class T>
std::string ErrText(const std::expected<T, Error>& r) {
  return r ? std::string() : r.error().Text();
}

}  // namespace kyt

template <>
struct fmt::formatter<kyt::Error> : fmt::formatter<std::string_view> {
  auto format(const kyt::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};

// Evaluates a Result or Status; on failure returns its error from the enclosing function, otherwise
// yields the value.
#define TRY(expr)                                                              \
  ({                                                                           \
    auto&& kyt_try_result_ = (expr);                                           \
    if (!kyt_try_result_) return ::std::unexpected(std::move(kyt_try_result_).error()); \
    std::move(kyt_try_result_).value();                                        \
  })
