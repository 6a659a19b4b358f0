/*
 * Client WebSocket connections over plain TCP or TLS, driven on the shared I/O thread. Dial maps
 * ws and wss URLs to http and https, resolves the host and connects, then runs the TLS handshake
 * with host checking and the WebSocket handshake. Each of those is a step awaited under one
 * timeout context, and a Closer closes the socket if any of them fails. A Conn then reads through
 * io::Await, writes through a posted async_write with a condition variable, and closes by posting
 * a socket close. Only one write may be in flight: the writing flag refuses a second one instead
 * of queuing it.
 */
#include "internal/net/websocket.hpp"

#include <condition_variable>
#include <mutex>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "internal/base/defer.hpp"
#include "internal/net/io.hpp"
#include "internal/net/net.hpp"
#include "internal/net/tls.hpp"

namespace kyt::net::ws {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

using Plain = websocket::stream<tcp::socket>;
using Secure = websocket::stream<ssl::stream<tcp::socket>>;

// Everything here is touched on the I/O thread only, except `closed`.
struct Conn::Impl {
  std::variant<std::unique_ptr<Plain>, std::unique_ptr<Secure>> ws;
  // Holds the context the Secure stream was built from for as long as the connection lives.
  std::shared_ptr<ssl::context> tls;
  // Persists between reads; each completed read copies out and consumes the whole buffer.
  boost::beast::flat_buffer buf;
  std::atomic<bool> closed{false};
  std::atomic<bool> writing{false};  // a message is on its way; the next must wait for it

  tcp::socket& lowest() {
    return std::visit([](auto& s) -> tcp::socket& { return boost::beast::get_lowest_layer(*s); }, ws);
  }
  void closeNow() {
    error_code ignored;
    lowest().close(ignored);
  }
  template <class F>
  void with(F&& f) {
    // Runs f on whichever stream the variant holds, so one generic lambda serves both plain and
    // TLS.
    std::visit([&](auto& s) { f(*s); }, ws);
  }
};

Conn::Conn(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Conn::~Conn() { Close(); }

void Conn::Close() {
  if (impl_->closed.exchange(true)) return;
  // Posted so the socket is touched only on the I/O thread; closing it makes any pending read or
  // write finish with an error.
  asio::post(io::Service(), [impl = impl_] { impl->closeNow(); });
}

Result<std::string> Conn::Read(const Context& ctx) {
  if (impl_->closed) return Fail("websocket: read: {}", ErrClosed);
  TRY(ctx.Err());
  auto impl = impl_;
  auto msg = std::make_shared<std::string>();
  auto r = io::Await(
      ctx,
      [impl, msg](asio::cancellation_slot, io::Done done) {
        impl->with([&](auto& s) {
          // The cancellation slot is unused: cancelling closes the socket through the second
          // callback, which ends the read with an error.
          s.async_read(impl->buf, [impl, msg, done](error_code ec, size_t n) {
            if (!ec) {
              *msg = boost::beast::buffers_to_string(impl->buf.data());
              impl->buf.consume(impl->buf.size());
            }
            done(ec, n);
          });
        });
      },
      [impl] { impl->closeNow(); });
  // Checked before the error because the close on cancel also produces an asio error, and the
  // context's reason says more.
  if (r.ctxEnded) return Fail("websocket: read: {}", ctx.Err().error());
  if (impl_->closed) return Fail("websocket: read: {}", ErrClosed);
  if (r.ec) return Fail("websocket: read: {}", r.ec.message());
  return std::move(*msg);
}

Status Conn::Write(const Context& ctx, std::string text) {
  if (impl_->closed) return Fail("websocket: write: {}", ErrClosed);
  TRY(ctx.Err());
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    error_code ec;
    std::string text;
  };
  // Set here and cleared only in the completion handler, so a Write that returned early on cancel
  // keeps the flag until the message has gone or failed.
  if (impl_->writing.exchange(true)) return Fail("websocket: write: the previous message is still on its way");
  auto p = std::make_shared<Pending>();
  // The text lives in Pending, shared with the handler, so the write buffer outlives this call if
  // the context ends first.
  p->text = std::move(text);
  auto impl = impl_;
  asio::post(io::Service(), [impl, p] {
    impl->with([&](auto& s) {
      s.text(true);
      s.async_write(asio::buffer(p->text), [impl, p](error_code ec, size_t) {
        impl->writing = false;
        std::lock_guard lock(p->mu);
        p->ec = ec;
        p->done = true;
        p->cv.notify_all();
      });
    });
  });
  {
    // Wakes the wait when ctx ends; taking mu before notifying keeps the wakeup from landing
    // between the predicate check and the sleep.
    OnCancel wake(ctx, [p] {
      std::lock_guard lock(p->mu);
      p->cv.notify_all();
    });
    std::unique_lock lock(p->mu);
    p->cv.wait(lock, [&] { return p->done || ctx.Done(); });
    // On cancel the write goes on on the I/O thread; only this caller stops waiting.
    if (!p->done) return Fail("websocket: write: {}", ctx.Err().error());
  }
  if (p->ec) return Fail("websocket: write: {}", p->ec.message());
  return Ok();
}

Result<std::unique_ptr<Conn>> Dial(const Context& parent, std::string_view rawUrl, const DialOptions& options) {
  std::string url(rawUrl);
  if (url.rfind("ws://", 0) == 0) url = "http://" + url.substr(5);
  if (url.rfind("wss://", 0) == 0) url = "https://" + url.substr(6);
  auto u = TRY(http::ParseUrl(url));
  auto [ctx, cancel] = Context::WithTimeout(parent, options.handshakeTimeout);
  // Releases the handshake timeout when Dial returns, on success or failure.
  Defer endScope([c = cancel] { c(); });
  auto where = fmt::format("websocket: dial {}", rawUrl);

  auto impl = std::make_shared<Conn::Impl>();
  bool secure = u.scheme == "https";
  if (secure) {
    auto c = tls::ClientContext(options.extraCAs);
    if (!c) return Fail("{}: {}", where, c.error());
    impl->tls = *c;
    impl->ws = std::make_unique<Secure>(io::Service(), *impl->tls);
  } else {
    impl->ws = std::make_unique<Plain>(io::Service());
  }
  // Everything below runs on the I/O thread step by step; a cancel closes the socket.
  struct Closer {
    std::shared_ptr<Conn::Impl> impl;
    bool armed = true;
    ~Closer() {
      if (armed) io::RunOnIo([&] { impl->closeNow(); });
    }
  } closer{impl};
  // Each step hands op a completion callback and waits under ctx; when ctx ends, the socket is
  // closed, which makes the pending operation fail.
  auto step = [&](auto op) {
    return io::Await(
        ctx, [impl, op](asio::cancellation_slot, io::Done done) { op(*impl, std::move(done)); },
        [impl] { impl->closeNow(); });
  };
  auto fail = [&](const io::OpResult& r, std::string_view what) {
    if (r.ctxEnded) return Errorf("{}: {}", where, ctx.Err().error());
    return Errorf("{}: {}: {}", where, what, r.ec.message());
  };

  auto endpoints = io::Resolve(ctx, u.host, u.port);
  if (!endpoints) return Fail("{}: {}", where, endpoints.error());
  auto r = step([eps = *endpoints](Conn::Impl& c, io::Done done) {
    asio::async_connect(c.lowest(), eps, [done](error_code ec, const tcp::endpoint&) { done(ec, 0); });
  });
  if (r.ec || r.ctxEnded) return Fail(fail(r, "connect"));

  if (secure) {
    std::string host = u.host;
    r = step([host](Conn::Impl& c, io::Done done) {
      auto& s = *std::get<std::unique_ptr<Secure>>(c.ws);
      // The name and check are set on this connection's SSL handle before the handshake starts.
      tls::ExpectHost(s.next_layer().native_handle(), host);
      s.next_layer().async_handshake(ssl::stream_base::client, [done](error_code ec) { done(ec, 0); });
    });
    if (r.ec || r.ctxEnded) return Fail(fail(r, "tls handshake"));
  }

  // The Host header carries the port only when it is not the scheme's default, and IPv6 literals
  // get brackets. For example, ::1 on port 8080 becomes [::1]:8080, while example.org on 443 over
  // wss stays bare.
  bool defaultPort = (secure && u.port == 443) || (!secure && u.port == 80);
  std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  if (!defaultPort) host += fmt::format(":{}", u.port);
  auto res = std::make_shared<websocket::response_type>();
  auto headers = options.headers;
  size_t limit = options.readLimit;
  r = step([host, target = u.target, headers, res, limit](Conn::Impl& c, io::Done done) {
    c.with([&](auto& s) {
      // Set before the handshake, so the limit applies to every message read afterwards.
      s.read_message_max(limit);
      s.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& h : headers) req.set(h.name, h.value);
      }));
      s.async_handshake(*res, host, target, [done](error_code ec) { done(ec, 0); });
    });
  });
  if (r.ctxEnded) return Fail(fail(r, "handshake"));
  if (r.ec) {
    // After a refusal, res holds the HTTP status, and the Refused payload lets callers read it.
    // Status 0 means no response was parsed, and 101 means the upgrade itself failed; both are
    // reported as plain handshake errors.
    int status = static_cast<int>(res->result_int());
    if (status != 0 && status != 101) {
      return Fail(Error::WithPayload(fmt::format("{}: handshake refused with status {}", where, status),
                                     Refused{status}));
    }
    return Fail(fail(r, "handshake"));
  }
  // Disarmed only after every step succeeded, handing the open socket over to the Conn.
  closer.armed = false;
  return std::make_unique<Conn>(std::move(impl));
}

}  // namespace kyt::net::ws
