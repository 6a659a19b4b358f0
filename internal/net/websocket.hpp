#pragma once
// A WebSocket client connection on Boost.Beast for ws/wss (and http/https) addresses: headers on
// the opening handshake, the status of a refused one, a read limit, text messages.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/net/http.hpp"

namespace kyt::net::ws {

struct DialOptions {
  std::vector<http::Header> headers;         // sent with the opening handshake
  Duration handshakeTimeout = std::chrono::seconds(15);
  size_t readLimit = 1u << 20;               // larger messages end the connection
  std::string extraCAs;                      // PEM text of further trusted authorities (tests)
};

// The payload of a Dial error when the server answered the handshake with another status.
struct Refused {
  int status = 0;
};

// Thread safety: one Read and one Write may run at once from different threads; Close from any.
class Conn {
 public:
  struct Impl;
  explicit Conn(std::shared_ptr<Impl> impl);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The next message (text or binary). Fails when the connection ends, a message is over the
  // limit, or `ctx` ends (which also closes the connection).
  Result<std::string> Read(const Context& ctx);
  // Sends one text message. When `ctx` ends first, the call returns its error and the message
  // stays on its way (the connection is not closed for that); a Write while it still is fails.
  Status Write(const Context& ctx, std::string text);
  // Closes the connection at once, without the closing handshake; pending calls fail.
  void Close();

 private:
  std::shared_ptr<Impl> impl_;
};

// Opens a WebSocket to `url` ("ws://", "wss://", "http://" or "https://" with host, port and path).
// A refused upgrade fails with a Refused payload; everything else with the transport's error.
Result<std::unique_ptr<Conn>> Dial(const Context& ctx, std::string_view url, const DialOptions& options);

}  // namespace kyt::net::ws
