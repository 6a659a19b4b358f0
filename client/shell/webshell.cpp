#include "client/shell/webshell.hpp"

#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "client/shell/files.hpp"
#include "internal/base/encoding.hpp"
#include "internal/base/random.hpp"
#include "internal/base/task_group.hpp"
#include "internal/net/ws_outbox.hpp"

namespace kyt::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;

namespace {

// Awaits return their error code in a tuple instead of throwing, so each failure is an ordinary
// branch.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kCookie = "kyt_k";
// Largest WebSocket message read from a page (1 MiB); kMaxQueued is the limit handed to each
// page's outbox.
constexpr size_t kMaxMessage = 1u << 20;
constexpr size_t kMaxQueued = 4096;

using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

// Compares without stopping at the first difference, so the time taken tells nothing.
bool sameSecret(std::string_view a, std::string_view b) {
  // Only the length can end the comparison early.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of `name` in a query string or cookie header ("a=1&b=2", "a=1; b=2").
std::string_view valueOf(std::string_view list, std::string_view name, char sep) {
  while (!list.empty()) {
    size_t end = list.find(sep);
    std::string_view item = list.substr(0, end);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    // The size test requires at least the '=' after the name, so "kx=1" never matches "k".
    if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
      return item.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

// One open page: its queued sending side.
using Page = net::WsOutbox;

// The coroutines on `ioc` use the Impl without owning it: the destructor stops and joins the thread
// first, and frames still pending then go with `ioc` (a frame owning the Impl would keep both alive).
struct WebShell::Impl {
  Impl(const Bindings& b, logx::Logger l) : bindings(b), log(std::move(l)), acceptor(ioc) {}

  const Bindings& bindings;
  logx::Logger log;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  // 0 until Start reads the port actually bound.
  uint16_t port = 0;
  std::string secret;
  std::thread thread;
  // Threads running page calls; the destructor waits on it after the io thread has stopped.
  TaskGroup calls;
  std::mutex mu;
  // Open pages, guarded by `mu` because broadcast runs on whatever thread emits.
  std::set<std::shared_ptr<Page>> pages;
  // Set by the destructor under `mu`, so a page whose handshake finishes later is never
  // registered.
  bool stopping = false;

  std::string host() const { return fmt::format("127.0.0.1:{}", port); }
  std::string origin() const { return "http://" + host(); }

  Response reply(const Request& req, bhttp::status status, std::string_view type, std::string body) const {
    Response res{status, req.version()};
    res.set(bhttp::field::content_type, type);
    res.set(bhttp::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("Content-Security-Policy",
            fmt::format("default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; "
                        "connect-src 'self' ws://{}; "
                        "frame-ancestors 'none'",
                        host()));
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }
  Response refuse(const Request& req, bhttp::status status, std::string_view why) const {
    auto res = reply(req, status, "text/plain; charset=utf-8", std::string(why));
    // Refusals always close the connection.
    res.keep_alive(false);
    return res;
  }

  // Whether the request comes from this shell's own page: exact Host, exact Origin when one is
  // sent (always for the WebSocket), and the secret in the cookie or the query.
  bool trusted(const Request& req, bool needOrigin, bool& fromQuery) const {
    if (req[bhttp::field::host] != host()) return false;
    auto origin = req[bhttp::field::origin];
    if ((needOrigin || !origin.empty()) && origin != this->origin()) return false;
    std::string_view target = req.target();
    size_t q = target.find('?');
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    fromQuery = sameSecret(valueOf(query, "k", '&'), secret);
    return fromQuery || sameSecret(valueOf(req[bhttp::field::cookie], kCookie, ';'), secret);
  }

  Response serve(const Request& req) const {
    bool fromQuery = false;
    // Trust is checked before the method, so a request without the secret gets 403 whatever its
    // method.
    if (!trusted(req, false, fromQuery)) return refuse(req, bhttp::status::forbidden, "forbidden");
    if (req.method() != bhttp::verb::get && req.method() != bhttp::verb::head) {
      return refuse(req, bhttp::status::method_not_allowed, "method not allowed");
    }
    std::string_view target = req.target();
    std::string_view path = target.substr(0, target.find('?'));
    // Redirects to the same path without the query, so the secret leaves the address bar and comes
    // back only in the cookie.
    if (fromQuery) {
      // The secret moves from the address into a cookie that only this origin sends back.
      Response res = reply(req, bhttp::status::see_other, "text/plain; charset=utf-8", "");
      res.set(bhttp::field::location, std::string(path));
      res.set(bhttp::field::set_cookie,
              fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, secret));
      return res;
    }
    // The path alone is looked up, and only exact built-in names match, so "/../" forms end in 404
    // without reaching the disk.
    const PageFile* f = FindPageFile(path);
    if (!f) return refuse(req, bhttp::status::not_found, "not found");
    auto res = reply(req, bhttp::status::ok, f->type, std::string(f->body));
    // The body is cleared after prepare_payload, so a HEAD reply keeps the Content-Length of the
    // GET body.
    if (req.method() == bhttp::verb::head) res.body().clear();
    return res;
  }

  awaitable<void> page(beast::tcp_stream stream, Request req) {
    // The outbox takes the stream; from here on, every write to this page goes through its queue.
    auto p = std::make_shared<Page>(std::move(stream), kMaxQueued);
    auto& ws = p->ws();
    ws.read_message_max(kMaxMessage);
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    auto [ec] = co_await ws.async_accept(req, kTuple);
    // A failed handshake just drops the connection; the page was never registered.
    if (ec) co_return;
    {
      std::lock_guard lock(mu);
      // The shell is shutting down, and the destructor has already closed the registered pages.
      if (stopping) co_return;
      pages.insert(p);
    }
    // The writer runs on the same strand executor and drains the page's queue.
    asio::co_spawn(ws.get_executor(), p->Writer(), asio::detached);
    beast::flat_buffer buf;
    for (;;) {
      auto [rec, n] = co_await ws.async_read(buf, kTuple);
      if (rec) break;
      auto text = beast::buffers_to_string(buf.data());
      // The buffer is emptied so that each message read starts fresh.
      buf.consume(buf.size());
      // Calls may block on the network: each runs on a thread of its own, never here.
      calls.Go([this, p, text = std::move(text)] {
        p->Queue(std::make_shared<const std::string>(bindings.Handle(text)));
      });
    }
    {
      // Reached when reading fails (close, timeout or an oversized message): the page is
      // unregistered before it closes, so broadcast stops queueing to it.
      std::lock_guard lock(mu);
      pages.erase(p);
    }
    p->Close();
  }

  awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buf;
    for (;;) {
      // A new parser for each request, with 64 KiB body and 16 KiB header limits; `buf` stays
      // across requests so that pipelined bytes are kept.
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(64 * 1024);
      parser.header_limit(16 * 1024);
      // Each request must arrive within 60 seconds, or the read fails and the session ends.
      stream.expires_after(std::chrono::seconds(60));
      auto [ec, n] = co_await bhttp::async_read(stream, buf, parser, kTuple);
      if (ec) break;
      Request req = parser.release();
      if (websocket::is_upgrade(req)) {
        bool fromQuery = false;
        // The target must be exactly "/ws", so a query makes it fail, and Origin is required here.
        if (req.target() != "/ws" || !trusted(req, true, fromQuery)) {
          auto res = refuse(req, bhttp::status::forbidden, "forbidden");
          co_await bhttp::async_write(stream, res, kTuple);
          break;
        }
        // The WebSocket sets its own timeouts in page, so the stream's deadline is turned off.
        stream.expires_never();
        co_await page(std::move(stream), std::move(req));
        co_return;
      }
      Response res = serve(req);
      auto [wec, wn] = co_await bhttp::async_write(stream, res, kTuple);
      // Keeps serving the same connection while the response is keep-alive.
      if (wec || !res.keep_alive()) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  awaitable<void> acceptLoop() {
    for (;;) {
      // Each socket gets its own strand, so its session, page and writer coroutines never run at
      // the same time.
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), kTuple);
      if (ec) {
        // Errors once the acceptor is closed end the loop; other accept errors are skipped.
        if (!acceptor.is_open()) co_return;
        continue;
      }
      asio::co_spawn(socket.get_executor(), session(std::move(socket)), asio::detached);
    }
  }

  void broadcast(std::string_view event, const json::OJson& payload) {
    // The message is built once and shared by every page's queue.
    auto text = std::make_shared<const std::string>(EventMessage(event, payload));
    std::lock_guard lock(mu);
    for (const auto& p : pages) p->Queue(text);
  }
};

Result<std::unique_ptr<WebShell>> WebShell::Start(const Bindings& bindings, logx::Logger log, uint16_t port) {
  auto impl = std::make_shared<Impl>(bindings, log);
  // 24 random bytes give a 48-character hex secret.
  unsigned char raw[24];
  TRY(SecureRandom(raw, sizeof raw));
  impl->secret = HexEncode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
  boost::system::error_code ec;
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
  impl->acceptor.open(at.protocol(), ec);
  // Each step runs only if the ones before succeeded; the first error fails Start.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(at, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("web shell: listen on 127.0.0.1:{}: {}", port, ec.message());
  // With port 0 the system picks the port, which is read back here.
  impl->port = impl->acceptor.local_endpoint().port();
  asio::co_spawn(impl->ioc, impl->acceptLoop(), asio::detached);
  // The thread holds its own shared_ptr to the Impl while it runs.
  impl->thread = std::thread([impl] { impl->ioc.run(); });
  // Only the port is logged, never the secret.
  log.Info("gui.web_shell", {{"port", impl->port}});
  return std::unique_ptr<WebShell>(new WebShell(impl));
}

// Closing the pages under `mu` together with `stopping` means no page can be added or missed in
// between.
WebShell::~WebShell() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    for (const auto& p : impl_->pages) p->Close();
    impl_->pages.clear();
  }
  // The acceptor is closed on the io thread, where acceptLoop uses it.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
  });
  impl_->ioc.stop();
  // Once the thread is joined, no coroutine can start another call, so the wait below has a fixed
  // set to finish.
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->calls.Wait();  // no new call can start now
}

std::string WebShell::Address() const { return fmt::format("http://127.0.0.1:{}/?k={}", impl_->port, impl_->secret); }
uint16_t WebShell::Port() const { return impl_->port; }
const std::string& WebShell::Secret() const { return impl_->secret; }

gui::Emit WebShell::Emitter() {
  // The function holds only a weak reference, so it may outlive the shell; once no owner of the
  // Impl remains, events are dropped.
  std::weak_ptr<Impl> weak = impl_;
  return [weak](std::string_view event, const json::OJson& payload) {
    if (auto impl = weak.lock()) impl->broadcast(event, payload);
  };
}

}  // namespace kyt::shell
