#pragma once
// The loopback web shell: serves the built-in page and carries the page's calls and App's events
// over one WebSocket, on 127.0.0.1 only. Every request must carry the per-start secret (from the
// address printed at start, then a cookie), and Host and Origin must name this server exactly, so
// that neither another site in the browser nor another name for this address can use it.

#include <cstdint>
#include <memory>
#include <string>

#include "client/gui/app.hpp"
#include "client/shell/bindings.hpp"
#include "internal/base/error.hpp"
#include "internal/logx/logx.hpp"

namespace kyt::shell {

// Thread safety: Emitter's function and the accessors may be used from any thread.
class WebShell {
 public:
  // Serves on 127.0.0.1 at `port` (0: a free one).
  [[nodiscard]] static Result<std::unique_ptr<WebShell>> Start(const Bindings& bindings, logx::Logger log,
                                                               uint16_t port = 0);
  // Stops serving and waits for calls in progress.
  ~WebShell();

  // The address to open: "http://127.0.0.1:PORT/?k=SECRET". It holds the secret: never log it.
  std::string Address() const;
  uint16_t Port() const;
  const std::string& Secret() const;
  // Pushes App's events to every open page.
  gui::Emit Emitter();

  struct Impl;

 private:
  explicit WebShell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace kyt::shell
