#pragma once
// A small HTTP/1.1 server on loopback for tests of HTTP clients: plain or TLS, one thread per
// connection, a handler that sees each request and fills the reply, or stalls it on purpose.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/net/http.hpp"

namespace kyt::net::testing {

struct ServerRequest {
  std::string method, target, body;
  std::vector<http::Header> headers;
  // The first value of header `name` (any case), or "".
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
};

struct ServerReply {
  int status = 200;
  std::vector<http::Header> headers;
  std::string body;
  bool stall = false;  // answer nothing until the server stops
};

using Handler = std::function<void(const ServerRequest&, ServerReply&)>;

struct ServerOptions {
  std::string certPem, keyPem;  // both set: serve TLS
};

// Thread safety: Base and Requests may be called from any thread.
class HttpServer {
 public:
  // Starts serving on 127.0.0.1 at a free port.
  static std::unique_ptr<HttpServer> Start(Handler handler, ServerOptions options = {});
  ~HttpServer();

  // "http://127.0.0.1:PORT" or "https://..."
  std::string Base() const;
  // Every request received so far, in order.
  std::vector<ServerRequest> Requests() const;

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The text of a file of the test data folder of internal/net.
std::string TestData(const std::string& name);

}  // namespace kyt::net::testing
