#include "internal/net/testing/http_server.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "internal/base/strings.hpp"
#include "internal/base/task_group.hpp"

namespace kyt::net::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

std::string ServerRequest::Get(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualFold(h.name, name)) return h.value;
  }
  return "";
}

bool ServerRequest::Has(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualFold(h.name, name)) return true;
  }
  return false;
}

struct HttpServer::Impl {
  Handler handler;
  std::unique_ptr<ssl::context> tls;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::pair<Context, CancelFunc> stop = Context::WithCancel(Context::Background());
  mutable std::mutex mu;
  std::vector<ServerRequest> requests;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  TaskGroup tasks;

  void acceptLoop() {
    while (!stop.first.Done()) {
      auto sock = std::make_shared<tcp::socket>(ioc);
      error_code ec;
      acceptor.accept(*sock, ec);
      if (ec || stop.first.Done()) return;
      {
        std::lock_guard lock(mu);
        sockets.push_back(sock);
      }
      tasks.Go([this, sock] { serve(sock); });
    }
  }

  template <class Stream>
  void exchange(Stream& stream) {
    boost::beast::flat_buffer buf;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      error_code ec;
      bhttp::read(stream, buf, req, ec);
      if (ec) return;
      ServerRequest seen{std::string(req.method_string()), std::string(req.target()), req.body(), {}};
      for (const auto& f : req) seen.headers.push_back({std::string(f.name_string()), std::string(f.value())});
      {
        std::lock_guard lock(mu);
        requests.push_back(seen);
      }
      ServerReply reply;
      handler(seen, reply);
      if (reply.stall) {
        stop.first.Wait();
        return;
      }
      bhttp::response<bhttp::string_body> res;
      res.result(static_cast<unsigned>(reply.status));
      res.version(11);
      for (const auto& h : reply.headers) res.set(h.name, h.value);
      res.body() = reply.body;
      res.prepare_payload();
      res.keep_alive(req.keep_alive());
      bhttp::write(stream, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  void serve(const std::shared_ptr<tcp::socket>& sock) {
    if (tls) {
      ssl::stream<tcp::socket&> stream(*sock, *tls);
      error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      if (!ec) exchange(stream);
    } else {
      exchange(*sock);
    }
    error_code ignored;
    sock->shutdown(tcp::socket::shutdown_both, ignored);
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<HttpServer> HttpServer::Start(Handler handler, ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  if (!options.certPem.empty()) {
    impl->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl->tls->use_certificate_chain(asio::buffer(options.certPem));
    impl->tls->use_private_key(asio::buffer(options.keyPem), ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl->acceptor.open(ep.protocol());
  impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl->acceptor.bind(ep);
  impl->acceptor.listen();
  impl->port = impl->acceptor.local_endpoint().port();
  auto* raw = impl.get();
  impl->tasks.Go([raw] { raw->acceptLoop(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() {
  impl_->stop.second();
  // Wake the blocking accept with a connection of our own, then end every connection.
  {
    asio::io_context ioc;
    tcp::socket wake(ioc);
    error_code ignored;
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ignored);
  }
  {
    std::lock_guard lock(impl_->mu);
    for (auto& s : impl_->sockets) {
      error_code ignored;
      s->shutdown(tcp::socket::shutdown_both, ignored);
    }
  }
  impl_->tasks.Wait();
}

std::string HttpServer::Base() const {
  return fmt::format("{}://127.0.0.1:{}", impl_->tls ? "https" : "http", impl_->port);
}

std::vector<ServerRequest> HttpServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::string TestData(const std::string& name) {
  std::ifstream in(std::string(KYT_NET_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kyt::net::testing
