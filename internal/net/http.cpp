/*
 * Parses http and https addresses, percent-escapes path segments and runs single requests in
 * Client::Do. Do resolves the host, then connects, optionally does the TLS handshake, writes the
 * request, reads the header and reads the body in chunks, each step run on the I/O thread through
 * step and io::Await under one deadline context. The shared Exchange holds the socket, parser and
 * buffers, so callbacks keep it alive; a cancel or deadline closes the socket to end the pending
 * operation, and CloseOnExit tears the connection down on the I/O thread on every return path.
 */
#include "internal/net/http.hpp"

#include <charconv>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "internal/base/defer.hpp"
#include "internal/base/strings.hpp"
#include "internal/net/io.hpp"
#include "internal/net/tls.hpp"

namespace kyt::net::http {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

// Linear scan in header order with case-folded names, so the first of any duplicates wins.
std::optional<std::string> FindHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (EqualFold(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::string Response::Get(std::string_view name) const { return FindHeader(headers, name).value_or(""); }

Result<Url> ParseUrl(std::string_view url) {
  Url u;
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return Fail("parse {}: missing scheme", url);
  u.scheme = ToLowerASCII(url.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return Fail("unsupported protocol scheme \"{}\"", u.scheme);
  auto rest = url.substr(sep + 3);
  auto slash = rest.find_first_of("/?#");
  auto authority = rest.substr(0, slash);
  // With no "/", "?" or "#" the target is "/"; a query alone such as "?q" is given a leading slash
  // below, and any fragment is cut off.
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (auto hash = u.target.find('#'); hash != std::string::npos) u.target.resize(hash);
  if (u.target.empty() || u.target.front() != '/') u.target = "/" + u.target;
  // Checked after the authority is split, so an "@" inside the path or query is allowed.
  if (authority.find('@') != std::string_view::npos) return Fail("parse {}: user information not supported", url);
  u.port = u.scheme == "https" ? 443 : 80;
  std::string_view host = authority;
  auto colon = authority.rfind(':');
  // The colon counts as a port separator only when no "]" follows it: "[::1]:8080" gives port
  // 8080, while "[::1]" keeps its colons in the host.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    auto port = authority.substr(colon + 1);
    unsigned v = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    // The port must be all digits and within 1..65535, so "h:", "h:0" and "h:8x" all fail.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || v == 0 || v > 65535) {
      return Fail("parse {}: invalid port", url);
    }
    u.port = static_cast<uint16_t>(v);
  }
  // Brackets are dropped only when both ends have them; a stray bracket left inside is rejected
  // just below.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return Fail("parse {}: missing host", url);
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\' || c == '[' || c == ']') {
      return Fail("parse {}: invalid host", url);
    }
  }
  u.host = std::string(host);
  return u;
}

std::string PathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Letters, digits and a few punctuation marks stay; everything else, including "/", "?", "%"
    // and space, becomes %XX with upper-case hex, so a space gives %20.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '~' || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' ||
                c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// One exchange on one connection; everything in it is touched on the I/O thread only.
struct Exchange {
  // Only the socket needs the io_context; the TLS stream is created later, on the I/O thread, and
  // wraps this socket by reference.
  explicit Exchange(asio::io_context& ioc) : sock(ioc) {}
  tcp::socket sock;
  std::optional<ssl::stream<tcp::socket&>> tls;
  boost::beast::flat_buffer buf;
  bhttp::request<bhttp::string_body> req;
  bhttp::response_parser<bhttp::buffer_body> parser;
  std::string body;
  // The body is read through this fixed buffer, 16 KiB per read, and appended to `body`.
  char chunk[16384];

  void close() {
    error_code ignored;
    // Errors are ignored since closing is also how a cancel interrupts a pending operation.
    sock.close(ignored);
  }
};

// Runs `op(exchange, done)` on the I/O thread under `ctx`; a cancel closes the connection.
template <class Op>
io::OpResult step(const Context& ctx, const std::shared_ptr<Exchange>& x, Op op) {
  // The lambda captures the shared Exchange so it outlives a cancelled wait; the cancel handler
  // closes the socket so the pending operation completes with an error.
  return io::Await(
      ctx, [x, op](asio::cancellation_slot, io::Done done) { op(*x, std::move(done)); }, [x] { x->close(); });
}

}  // namespace

Client::Client(Options options) : options_(std::move(options)) {}

Result<Response> Client::Do(const Context& parent, const Request& r) const {
  auto url = TRY(ParseUrl(r.url));
  // One timeout context covers every step below, so the deadline bounds the whole request and not
  // each step.
  auto [ctx, cancel] = Context::WithTimeout(parent, options_.timeout);
  // Calls cancel on every return path to release the timeout context.
  Defer endScope([c = cancel] { c(); });

  auto where = fmt::format("{} {}", r.method, r.url);
  auto fail = [&](const io::OpResult& res, std::string_view what) {
    // When the context ended, its own error (deadline or cancel) is reported instead of the socket
    // error that closing caused.
    if (res.ctxEnded) return Errorf("{}: {}", where, ctx.Err().error());
    return Errorf("{}: {}: {}", where, what, res.ec.message());
  };

  std::shared_ptr<ssl::context> tlsCtx;
  if (url.scheme == "https") {
    auto c = tls::ClientContext(options_.extraCAs);
    if (!c) return Fail("{}: {}", where, c.error());
    tlsCtx = *c;
  }
  auto endpoints = io::Resolve(ctx, url.host, url.port);
  if (!endpoints) return Fail("{}: {}", where, endpoints.error());

  auto x = std::make_shared<Exchange>(io::Service());
  struct CloseOnExit {
    std::shared_ptr<Exchange> x;
    ~CloseOnExit() {
      // Teardown runs on the I/O thread because Exchange is touched only there; the TLS stream is
      // dropped before the socket it refers to is closed.
      io::RunOnIo([&] {
        x->tls.reset();
        x->close();
      });
    }
  } closer{x};

  auto res = step(ctx, x, [eps = *endpoints](Exchange& e, io::Done done) {
    asio::async_connect(e.sock, eps, [done](error_code ec, const tcp::endpoint&) { done(ec, 0); });
  });
  // Every step below checks both the error code and whether the context ended, in that pattern.
  if (res.ec || res.ctxEnded) return Fail(fail(res, "connect"));

  // The request itself.
  auto& req = x->req;
  req.method_string(r.method);
  req.target(url.target);
  req.version(11);
  bool defaultPort = (url.scheme == "https" && url.port == 443) || (url.scheme == "http" && url.port == 80);
  // A host containing ":" is an IPv6 literal and gets its brackets back; the port is added only
  // when it is not the scheme's default.
  std::string hostHeader = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!defaultPort) hostHeader += fmt::format(":{}", url.port);
  req.set(bhttp::field::host, hostHeader);
  // Caller headers are set after Host, so a caller's Host replaces the computed one.
  for (const auto& h : r.headers) req.set(h.name, h.value);
  req.body() = r.body;
  // prepare_payload sets Content-Length; for POST and PUT it is set even for an empty body, giving
  // "Content-Length: 0".
  if (!r.body.empty() || r.method == "POST" || r.method == "PUT") req.prepare_payload();
  // No parser limit on the body, since the loop below enforces the client's own limit; headers are
  // capped at 64 KiB.
  x->parser.body_limit(boost::none);
  x->parser.header_limit(64 * 1024);

  if (tlsCtx) {
    std::string host = url.host;
    res = step(ctx, x, [tlsCtx, host](Exchange& e, io::Done done) {
      e.tls.emplace(e.sock, *tlsCtx);
      // The host is set for hostname verification before the handshake starts.
      tls::ExpectHost(e.tls->native_handle(), host);
      e.tls->async_handshake(ssl::stream_base::client, [done](error_code ec) { done(ec, 0); });
    });
    if (res.ec || res.ctxEnded) return Fail(fail(res, "tls handshake"));
  }

  auto write = [](Exchange& e, io::Done done) {
    auto cb = [done](error_code ec, size_t n) { done(ec, n); };
    if (e.tls) {
      bhttp::async_write(*e.tls, e.req, cb);
    } else {
      bhttp::async_write(e.sock, e.req, cb);
    }
  };
  res = step(ctx, x, write);
  if (res.ec || res.ctxEnded) return Fail(fail(res, "write request"));

  res = step(ctx, x, [](Exchange& e, io::Done done) {
    auto cb = [done](error_code ec, size_t n) { done(ec, n); };
    if (e.tls) {
      bhttp::async_read_header(*e.tls, e.buf, e.parser, cb);
    } else {
      bhttp::async_read_header(e.sock, e.buf, e.parser, cb);
    }
  });
  if (res.ec || res.ctxEnded) return Fail(fail(res, "read response"));

  const size_t limit = options_.bodyLimit;
  bool truncated = false;
  while (!x->parser.is_done()) {
    // Stops reading once the limit is reached, leaving the rest of the body unread and marking the
    // response truncated.
    if (x->body.size() >= limit) {
      truncated = true;
      break;
    }
    res = step(ctx, x, [](Exchange& e, io::Done done) {
      // Each read points the parser's body buffer at the whole chunk; what the read consumes
      // shrinks the remaining size.
      e.parser.get().body().data = e.chunk;
      e.parser.get().body().size = sizeof e.chunk;
      auto cb = [done](error_code ec, size_t n) { done(ec, n); };
      if (e.tls) {
        bhttp::async_read(*e.tls, e.buf, e.parser, cb);
      } else {
        bhttp::async_read(e.sock, e.buf, e.parser, cb);
      }
    });
    // Bytes filled equal the chunk size minus what is left, and they are kept even if the read
    // then failed.
    size_t got = sizeof x->chunk - x->parser.get().body().size;
    x->body.append(x->chunk, got);
    if (res.ctxEnded) return Fail(fail(res, "read body"));
    // need_buffer only means the chunk filled up and the loop reads again.
    if (res.ec && res.ec != bhttp::error::need_buffer) {
      // A server that closes without a length ends the body that way.
      if (res.ec == bhttp::error::end_of_stream || res.ec == ssl::error::stream_truncated) break;
      return Fail(fail(res, "read body"));
    }
  }
  // The last chunk can overshoot: with a 20000-byte limit, two full chunks give 32768 bytes, cut
  // to 20000 and marked truncated.
  if (x->body.size() > limit) {
    x->body.resize(limit);
    truncated = true;
  }

  Response out;
  const auto& msg = x->parser.get();
  out.status = static_cast<int>(msg.result_int());
  // Headers are copied in wire order with duplicates kept, which is what FindHeader's first-match
  // rule relies on.
  for (const auto& f : msg) out.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  out.body = std::move(x->body);
  out.truncated = truncated;
  return out;
}

}  // namespace kyt::net::http
