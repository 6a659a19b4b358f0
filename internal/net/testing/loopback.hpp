#pragma once
// The part every loopback test server shares: a listener on 127.0.0.1 at a free port, optional TLS
// from PEM text, one thread per accepted connection, and a stop that ends them all.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "internal/base/task_group.hpp"

namespace kyt::net::testing {

class Loopback {
 public:
  using Socket = std::shared_ptr<boost::asio::ip::tcp::socket>;

  // Listens; TLS when both PEM texts are given.
  Loopback(const std::string& certPem, const std::string& keyPem);
  // Stops, if Stop was not called before.
  ~Loopback();

  // Accepts connections and runs `serve` for each on a thread of its own.
  void Start(std::function<void(const Socket&)> serve);
  // Wakes the accept loop, shuts every connection down and waits for their threads.
  void Stop();

  uint16_t Port() const { return port_; }
  // The TLS context, or nullptr for plain connections.
  boost::asio::ssl::context* tls() const { return tls_.get(); }
  // "http://127.0.0.1:PORT", or "https://..." with TLS.
  std::string Base() const;

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_{ioc_};
  std::unique_ptr<boost::asio::ssl::context> tls_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<Socket> sockets_;
  TaskGroup tasks_;
};

}  // namespace kyt::net::testing
