/*
 * Runs a loopback HTTP/1.1 server in which Loopback hands each accepted connection to Impl::serve
 * on a thread of its own. serve adds TLS when the listener has a context, and exchange then reads
 * requests in a loop, records each one under the mutex, lets the handler fill a reply and writes
 * it back. A stalling reply parks its connection thread on the stop context until the destructor
 * cancels it. The destructor cancels before it stops the listener, so those threads can finish and
 * be joined.
 */
#include "internal/net/testing/http_server.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "internal/net/testing/loopback.hpp"

namespace kyt::net::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

// Absent and empty headers both give ""; Has tells them apart.
std::string ServerRequest::Get(std::string_view name) const {
  return http::FindHeader(headers, name).value_or("");
}

bool ServerRequest::Has(std::string_view name) const { return http::FindHeader(headers, name).has_value(); }

struct HttpServer::Impl {
  Impl(Handler h, const ServerOptions& o) : handler(std::move(h)), server(o.certPem, o.keyPem) {}
  Handler handler;
  // Cancelled by the destructor; stalled exchanges wait on its context.
  std::pair<Context, CancelFunc> stop = Context::WithCancel(Context::Background());
  mutable std::mutex mu;
  std::vector<ServerRequest> requests;
  Loopback server;  // last: it stops first, while everything above still exists

  template <class Stream>
  void exchange(Stream& stream) {
    // One buffer for the whole connection: bytes read past one request belong to the next, and a
    // fresh buffer per request would drop pipelined data.
    boost::beast::flat_buffer buf;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      error_code ec;
      bhttp::read(stream, buf, req, ec);
      if (ec) return;
      // Recorded before the handler runs, so Requests includes a request even when its handler
      // stalls.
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
      // Echoes the client's keep-alive choice; on HTTP/1.1 a request without Connection: close
      // keeps the loop going for the next one.
      res.keep_alive(req.keep_alive());
      bhttp::write(stream, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  void serve(const std::shared_ptr<tcp::socket>& sock) {
    if (auto* tls = server.tls()) {
      ssl::stream<tcp::socket&> stream(*sock, *tls);
      error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      if (!ec) exchange(stream);
    } else {
      exchange(*sock);
    }
    // Shut down after either path so the client sees the end of the stream; errors are ignored
    // because the peer may already be gone.
    error_code ignored;
    sock->shutdown(tcp::socket::shutdown_both, ignored);
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<HttpServer> HttpServer::Start(Handler handler, ServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(handler), options);
  auto* raw = impl.get();
  raw->server.Start([raw](const Loopback::Socket& sock) { raw->serve(sock); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() {
  // Cancel first: a stalled exchange holds its thread in Wait, and Stop waits for every connection
  // thread, so stopping first would never return.
  impl_->stop.second();
  impl_->server.Stop();
}

std::string HttpServer::Base() const { return impl_->server.Base(); }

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
