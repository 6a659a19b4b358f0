#pragma once
// A scriptable WebSocket server on loopback for tests of WebSocket clients: each connection runs
// a test's script on a thread of its own.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/net/testing/http_server.hpp"

namespace kyt::net::testing {

// One accepted WebSocket connection, used from its script's thread only.
class WsPeer {
 public:
  virtual ~WsPeer() = default;
  virtual bool Send(const std::string& data, bool binary = false) = 0;
  // Sends `data` as a message of several frames of `piece` bytes.
  virtual bool SendFragmented(const std::string& data, size_t piece) = 0;
  // The next message, or nothing once the connection ended.
  virtual std::optional<std::string> Read() = 0;
  virtual void Close() = 0;
};

struct WsServerOptions {
  // The status for the opening handshake: 101 accepts, anything else refuses with that status.
  std::function<int(const ServerRequest&)> admit = [](const ServerRequest&) { return 101; };
  // Runs for each accepted connection; the connection ends when it returns.
  std::function<void(WsPeer&)> script;
  std::string certPem, keyPem;  // both set: serve wss
};

class WsServer {
 public:
  static std::unique_ptr<WsServer> Start(WsServerOptions options);
  ~WsServer();
  // "http://127.0.0.1:PORT", or "https://..." for wss
  std::string Base() const;
  // Opening handshakes seen so far (accepted or not).
  int Handshakes() const;
  std::vector<ServerRequest> Requests() const;

  struct Impl;

 private:
  explicit WsServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kyt::net::testing
