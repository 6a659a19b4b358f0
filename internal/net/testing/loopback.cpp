#include "internal/net/testing/loopback.hpp"

#include <fmt/format.h>

namespace kyt::net::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

Loopback::Loopback(const std::string& certPem, const std::string& keyPem) {
  if (!certPem.empty()) {
    tls_ = std::make_unique<ssl::context>(ssl::context::tls_server);
    tls_->use_certificate_chain(asio::buffer(certPem));
    tls_->use_private_key(asio::buffer(keyPem), ssl::context::pem);
  }
  // Port 0 lets the system choose; the real port is read back from local_endpoint.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(ep.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
}

Loopback::~Loopback() { Stop(); }

void Loopback::Start(std::function<void(const Socket&)> serve) {
  tasks_.Go([this, serve = std::move(serve)] {
    while (!stopping_) {
      auto sock = std::make_shared<tcp::socket>(ioc_);
      error_code ec;
      acceptor_.accept(*sock, ec);
      // After Stop, the wake-up connection is accepted too; checking stopping_ here drops it
      // instead of serving it.
      if (ec || stopping_) return;
      {
        std::lock_guard lock(mu_);
        sockets_.push_back(sock);
      }
      tasks_.Go([sock, serve] { serve(sock); });
    }
  });
}

void Loopback::Stop() {
  // exchange makes the body run once, whether Stop is called directly or from the destructor.
  if (stopping_.exchange(true)) return;
  {
    // The accept loop blocks: wake it with a connection of our own.
    asio::io_context ioc;
    tcp::socket wake(ioc);
    error_code ignored;
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ignored);
  }
  {
    std::lock_guard lock(mu_);
    for (auto& s : sockets_) {
      error_code ignored;
      s->shutdown(tcp::socket::shutdown_both, ignored);
    }
  }
  tasks_.Wait();
}

std::string Loopback::Base() const { return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_); }

}  // namespace kyt::net::testing
