#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>
#include <sys/socket.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "internal/base/defer.hpp"
#include "internal/net/io.hpp"
#include "internal/net/net.hpp"

namespace kyt::net {

const Error ErrClosed("use of closed network connection");
const Error ErrEOF("EOF");

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

Result<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return Fail("address {}: missing port in address", address);
  std::string_view host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Fail("address {}: too many colons in address", address);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return Fail("address {}: invalid port", address);
  }
  return std::pair{std::string(host), static_cast<uint16_t>(value)};
}

struct Conn::Impl {
  explicit Impl(tcp::socket s) : sock(std::move(s)), fd(sock.native_handle()) {
    error_code ec;
    auto l = sock.local_endpoint(ec);
    if (!ec) {
      local = io::Format(l);
      protocol = l.protocol();
    }
    auto r = sock.remote_endpoint(ec);
    if (!ec) remote = io::Format(r);
  }
  tcp::socket sock;  // touched on the I/O thread only
  const int fd;      // the descriptor, for the direct calls
  std::atomic<bool> closed{false};
  std::string local, remote;

  // Direct calls in progress; the descriptor is closed only after the last one has left.
  std::mutex useMu;
  int users = 0;
  bool closeWaiting = false;

  // asio keeps every socket in its epoll set, so each segment that arrives (and each ack that frees
  // send space) also wakes the I/O thread, which has nothing to do for a relayed stream: a wasted
  // wake-up per packet that costs a relay measurable latency on a busy machine. So the first direct
  // call takes the descriptor out of asio and makes it blocking (the calls then wait inside recv
  // and send, not in poll); an asynchronous call made later hands it back to asio.
  tcp::socket::protocol_type protocol = tcp::v4();
  bool detached = false;            // I/O thread only: the descriptor is out of asio
  int asyncOps = 0;                 // I/O thread only: asynchronous operations in flight
  std::atomic<bool> direct{false};  // the direct calls have asked for the descriptor

  ~Impl() {
    if (detached) ::close(fd);
  }

  static void postClose(const std::shared_ptr<Impl>& self) {
    asio::post(io::Service(), [self] {
      if (self->detached) {
        self->detached = false;
        ::close(self->fd);
        return;
      }
      error_code ignored;
      self->sock.close(ignored);
    });
  }

  static void closeOnIo(const std::shared_ptr<Impl>& self) {
    std::lock_guard lock(self->useMu);
    self->closed = true;
    // Wakes direct calls blocked in recv, send or poll; the descriptor stays valid until they have left.
    ::shutdown(self->fd, SHUT_RDWR);
    if (self->users > 0) {
      self->closeWaiting = true;
      return;
    }
    postClose(self);
  }

  bool enter() {
    std::lock_guard lock(useMu);
    if (closed) return false;
    ++users;
    return true;
  }
  void leave(const std::shared_ptr<Impl>& self) {
    std::lock_guard lock(useMu);
    if (--users == 0 && closeWaiting) {
      closeWaiting = false;
      postClose(self);
    }
  }

  // Before a direct call. While an asynchronous operation is in flight the descriptor stays with
  // asio (non-blocking), and the direct calls wait in poll instead.
  void enterDirect() {
    if (direct.load(std::memory_order_acquire)) return;
    io::RunOnIo([this] {
      if (detached || asyncOps > 0 || !sock.is_open()) return;
      error_code ec;
      sock.release(ec);
      if (ec) return;
      detached = true;
      if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    });
    direct.store(true, std::memory_order_release);
  }

  // On the I/O thread, before an asynchronous operation: the socket, given back to asio if the
  // direct calls had it. The operation's handler must be wrapped with `counted`.
  tcp::socket& startAsync() {
    if (detached) {
      detached = false;
      direct.store(false, std::memory_order_release);
      error_code ignored;
      sock.assign(protocol, fd, ignored);
    }
    ++asyncOps;
    return sock;
  }
  // `done`, also ending the operation's count in `asyncOps`.
  static io::Done counted(const std::shared_ptr<Impl>& self, io::Done done) {
    return [self, done = std::move(done)](error_code ec, size_t n) {
      --self->asyncOps;
      done(ec, n);
    };
  }

  // Waits until the descriptor is ready for `events`.
  int await(short events) const {
    pollfd p{fd, events, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, -1);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
  }

  Error directFailure(std::string_view op, int code) const {
    if (closed) return Errorf("{} tcp {}->{}: {}", op, local, remote, ErrClosed);
    return Errorf("{} tcp {}->{}: {}", op, local, remote, std::error_code(code, std::generic_category()).message());
  }

  // The error for a failed operation `op` ("read", "write").
  Error failure(std::string_view op, const io::OpResult& r, const Context& ctx) const {
    if (closed) return Errorf("{} tcp {}->{}: {}", op, local, remote, ErrClosed);
    if (r.ctxEnded) return Errorf("{} tcp {}->{}: {}", op, local, remote, ctx.Err().error());
    if (r.ec == asio::error::eof) return ErrEOF;
    return Errorf("{} tcp {}->{}: {}", op, local, remote, r.ec.message());
  }
};

Conn::Conn(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Conn::~Conn() { Close(); }

void Conn::Close() {
  if (!impl_->closed.exchange(true)) Impl::closeOnIo(impl_);
}

Result<size_t> Conn::Read(const Context& ctx, std::span<char> buf) {
  if (impl_->closed) return Fail("read tcp {}->{}: {}", impl_->local, impl_->remote, ErrClosed);
  TRY(ctx.Err());
  if (buf.empty()) return 0;
  auto impl = impl_;
  auto r = io::Await(ctx, [impl, buf](asio::cancellation_slot slot, io::Done done) {
    impl->startAsync().async_read_some(asio::buffer(buf.data(), buf.size()),
                                       asio::bind_cancellation_slot(slot, Impl::counted(impl, std::move(done))));
  });
  if (r.n > 0) return r.n;
  return Fail(impl_->failure("read", r, ctx));
}

Status Conn::ReadFull(const Context& ctx, std::span<char> buf) {
  while (!buf.empty()) {
    size_t n = TRY(Read(ctx, buf));
    buf = buf.subspan(n);
  }
  return Ok();
}

Status Conn::Write(const Context& ctx, std::string_view data) {
  if (impl_->closed) return Fail("write tcp {}->{}: {}", impl_->local, impl_->remote, ErrClosed);
  TRY(ctx.Err());
  auto impl = impl_;
  auto r = io::Await(ctx, [impl, data](asio::cancellation_slot slot, io::Done done) {
    asio::async_write(impl->startAsync(), asio::buffer(data.data(), data.size()),
                      asio::bind_cancellation_slot(slot, Impl::counted(impl, std::move(done))));
  });
  if (!r.ec && r.n == data.size()) return Ok();
  auto err = impl_->failure("write", r, ctx);
  if (r.ctxEnded) Close();
  return Fail(err);
}

Result<size_t> Conn::ReadDirect(std::span<char> buf) {
  auto impl = impl_;
  if (!impl->enter()) return Fail("read tcp {}->{}: {}", impl->local, impl->remote, ErrClosed);
  Defer left([&] { impl->leave(impl); });
  if (buf.empty()) return 0;
  impl->enterDirect();
  for (;;) {
    ssize_t n = ::recv(impl->fd, buf.data(), buf.size(), 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) {
      if (impl->closed) return Fail(impl->directFailure("read", 0));
      return Fail(ErrEOF);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(impl->directFailure("read", errno));
    if (int err = impl->await(POLLIN)) return Fail(impl->directFailure("read", err));
  }
}

Status Conn::WriteDirect(std::string_view data) {
  auto impl = impl_;
  if (!impl->enter()) return Fail("write tcp {}->{}: {}", impl->local, impl->remote, ErrClosed);
  Defer left([&] { impl->leave(impl); });
  impl->enterDirect();
  while (!data.empty()) {
    ssize_t n = ::send(impl->fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(impl->directFailure("write", errno));
    if (int err = impl->await(POLLOUT)) return Fail(impl->directFailure("write", err));
  }
  return Ok();
}

Status Conn::SetNoDelay(bool on) {
  error_code ec;
  auto impl = impl_;
  io::RunOnIo([&] {
    if (!impl->detached) {
      impl->sock.set_option(tcp::no_delay(on), ec);
      return;
    }
    int value = on ? 1 : 0;
    if (::setsockopt(impl->fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
      ec = error_code(errno, boost::system::system_category());
    }
  });
  if (ec) return Fail("set TCP_NODELAY: {}", ec.message());
  return Ok();
}

std::string Conn::LocalAddr() const { return impl_->local; }
std::string Conn::RemoteAddr() const { return impl_->remote; }

Result<std::unique_ptr<Conn>> Dial(const Context& parent, std::string_view address, Duration timeout) {
  auto [ctx, cancel] = Context::WithTimeout(parent, timeout);
  Defer endScope([c = cancel] { c(); });

  auto fail = [&](const auto& cause) { return Fail("dial tcp {}: {}", address, cause); };
  auto hp = SplitHostPort(address);
  if (!hp) return fail(hp.error());
  if (auto st = ctx.Err(); !st) return fail(st.error());
  auto endpoints = io::Resolve(ctx, hp->first, hp->second);
  if (!endpoints) return fail(endpoints.error());

  auto sock = std::make_shared<tcp::socket>(io::Service());
  auto r = io::Await(
      ctx,
      [sock, eps = *endpoints](asio::cancellation_slot slot, io::Done done) {
        asio::async_connect(*sock, eps, asio::bind_cancellation_slot(slot, [done](error_code ec, const tcp::endpoint&) {
                              done(ec, 0);
                            }));
      },
      // Cancelling a connect attempt means giving up on the socket.
      [sock] {
        error_code ignored;
        sock->close(ignored);
      });
  if (r.ec || r.ctxEnded) {
    io::RunOnIo([&] {
      error_code ignored;
      sock->close(ignored);
    });
    if (r.ctxEnded) return fail(ctx.Err().error());
    return fail(r.ec.message());
  }
  std::shared_ptr<Conn::Impl> impl;
  io::RunOnIo([&] { impl = std::make_shared<Conn::Impl>(std::move(*sock)); });
  return std::make_unique<Conn>(std::move(impl));
}

struct Listener::Impl {
  explicit Impl(tcp::acceptor a) : acceptor(std::move(a)) {}
  tcp::acceptor acceptor;  // touched on the I/O thread only
  std::atomic<bool> closed{false};
  uint16_t port = 0;
  std::string addr;
};

Listener::Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() { Close(); }

void Listener::Close() {
  if (impl_->closed.exchange(true)) return;
  asio::post(io::Service(), [impl = impl_] {
    error_code ignored;
    impl->acceptor.close(ignored);
  });
}

uint16_t Listener::Port() const { return impl_->port; }
std::string Listener::Addr() const { return impl_->addr; }

Result<std::unique_ptr<Conn>> Listener::Accept(const Context& ctx) {
  if (impl_->closed) return Fail("accept tcp {}: {}", impl_->addr, ErrClosed);
  TRY(ctx.Err());
  auto impl = impl_;
  auto sock = std::make_shared<tcp::socket>(io::Service());
  auto r = io::Await(ctx, [impl, sock](asio::cancellation_slot slot, io::Done done) {
    impl->acceptor.async_accept(*sock, asio::bind_cancellation_slot(slot, [done](error_code ec) { done(ec, 0); }));
  });
  std::shared_ptr<Conn::Impl> conn;
  io::RunOnIo([&] {
    if (!r.ec) conn = std::make_shared<Conn::Impl>(std::move(*sock));
    sock.reset();
  });
  if (conn) return std::make_unique<Conn>(std::move(conn));
  if (impl_->closed) return Fail("accept tcp {}: {}", impl_->addr, ErrClosed);
  if (r.ctxEnded) return Fail("accept tcp {}: {}", impl_->addr, ctx.Err().error());
  return Fail("accept tcp {}: {}", impl_->addr, r.ec.message());
}

Result<std::unique_ptr<Listener>> Listen(std::string_view address, int backlog) {
  auto hp = SplitHostPort(address);
  if (!hp) return Fail("listen tcp {}: {}", address, hp.error());
  error_code ec;
  auto ip = asio::ip::make_address(hp->first.empty() ? "0.0.0.0" : hp->first, ec);
  if (ec) return Fail("listen tcp {}: not an IP address", address);
  std::shared_ptr<Listener::Impl> impl;
  std::string what;
  io::RunOnIo([&] {
    tcp::acceptor a(io::Service());
    tcp::endpoint ep(ip, hp->second);
    if (a.open(ep.protocol(), ec)) return void(what = "socket");
    if (a.set_option(tcp::acceptor::reuse_address(true), ec)) return void(what = "setsockopt");
    if (a.bind(ep, ec)) return void(what = "bind");
    if (a.listen(backlog, ec)) return void(what = "listen");
    auto local = a.local_endpoint(ec);
    if (ec) return void(what = "getsockname");
    impl = std::make_shared<Listener::Impl>(std::move(a));
    impl->port = local.port();
    impl->addr = io::Format(local);
  });
  if (!impl) return Fail("listen tcp {}: {}: {}", address, what, ec.message());
  return std::make_unique<Listener>(std::move(impl));
}

}  // namespace kyt::net
