/*
 * Wraps a bound asio UDP socket that lives on the shared I/O thread. OpenUdp creates and binds it
 * there, SendTo and ReceiveFrom each hand one asynchronous operation to io::Await with the
 * caller's context, and Close posts the close to that thread. The closed flag is atomic because
 * callers read it from their own threads. It is checked before and after each operation, so a
 * close during the wait reports ErrClosed rather than the asio error the close caused.
 */
#include <atomic>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>

#include "internal/net/io.hpp"
#include "internal/net/net.hpp"

namespace kyt::net {

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;

struct UdpSocket::Impl {
  explicit Impl(udp::socket s) : sock(std::move(s)) {}
  udp::socket sock;  // touched on the I/O thread only
  std::atomic<bool> closed{false};
  uint16_t port = 0;
  std::string addr;
};

UdpSocket::UdpSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::Close() {
  if (impl_->closed.exchange(true)) return;
  // The posted lambda holds its own shared_ptr, so Impl outlives the UdpSocket until the close has
  // run on the I/O thread.
  asio::post(io::Service(), [impl = impl_] {
    error_code ignored;
    impl->sock.close(ignored);
  });
}

uint16_t UdpSocket::Port() const { return impl_->port; }

Status UdpSocket::SendTo(const Context& ctx, std::string_view data, std::string_view address) {
  if (impl_->closed) return Fail("write udp {}: {}", address, ErrClosed);
  TRY(ctx.Err());
  auto hp = SplitHostPort(address);
  if (!hp) return Fail("write udp {}: {}", address, hp.error());
  auto eps = io::Resolve(ctx, hp->first, hp->second);
  if (!eps) return Fail("write udp {}: {}", address, eps.error());
  // Only the first resolved endpoint is used.
  udp::endpoint to(eps->front().address(), eps->front().port());
  auto impl = impl_;
  auto r = io::Await(ctx, [impl, data, to](asio::cancellation_slot slot, io::Done done) {
    impl->sock.async_send_to(asio::buffer(data.data(), data.size()), to, asio::bind_cancellation_slot(slot, done));
  });
  if (impl_->closed) return Fail("write udp {}: {}", address, ErrClosed);
  // Cancellation by ctx surfaces as an asio error; reporting ctx.Err instead gives the caller the
  // context's own reason.
  if (r.ctxEnded && r.ec) return Fail("write udp {}: {}", address, ctx.Err().error());
  if (r.ec) return Fail("write udp {}: {}", address, r.ec.message());
  return Ok();
}

Result<Datagram> UdpSocket::ReceiveFrom(const Context& ctx, size_t max) {
  if (impl_->closed) return Fail("read udp {}: {}", impl_->addr, ErrClosed);
  TRY(ctx.Err());
  auto impl = impl_;
  // Sized to max up front; r.n is how many bytes arrived, so the resize below trims it. For
  // example, max 1500 and a 20-byte datagram return 20 bytes.
  auto buf = std::make_shared<std::string>(max, '\0');
  auto from = std::make_shared<udp::endpoint>();
  auto r = io::Await(ctx, [impl, buf, from](asio::cancellation_slot slot, io::Done done) {
    impl->sock.async_receive_from(asio::buffer(buf->data(), buf->size()), *from,
                                  asio::bind_cancellation_slot(slot, done));
  });
  if (impl_->closed) return Fail("read udp {}: {}", impl_->addr, ErrClosed);
  if (r.ctxEnded && r.ec) return Fail("read udp {}: {}", impl_->addr, ctx.Err().error());
  // A datagram longer than the buffer arrives cut; that is what the caller asked for.
  if (r.ec && r.ec != asio::error::message_size) return Fail("read udp {}: {}", impl_->addr, r.ec.message());
  buf->resize(r.n);
  return Datagram{std::move(*buf), io::Format(*from)};
}

Result<std::unique_ptr<UdpSocket>> OpenUdp(std::string_view address) {
  auto hp = SplitHostPort(address);
  if (!hp) return Fail("listen udp {}: {}", address, hp.error());
  error_code ec;
  // An empty host binds to every IPv4 interface; a host name is refused here, because nothing is
  // resolved.
  auto ip = asio::ip::make_address(hp->first.empty() ? "0.0.0.0" : hp->first, ec);
  if (ec) return Fail("listen udp {}: not an IP address", address);
  std::shared_ptr<UdpSocket::Impl> impl;
  std::string what;
  // The socket is made on the I/O thread, as Impl requires. ec and what carry the first failing
  // step back out, and impl stays null on any failure.
  io::RunOnIo([&] {
    udp::socket s(io::Service());
    udp::endpoint ep(ip, hp->second);
    if (s.open(ep.protocol(), ec)) return void(what = "socket");
    if (s.bind(ep, ec)) return void(what = "bind");
    auto local = s.local_endpoint(ec);
    if (ec) return void(what = "getsockname");
    impl = std::make_shared<UdpSocket::Impl>(std::move(s));
    impl->port = local.port();
    impl->addr = io::Format(local);
  });
  if (!impl) return Fail("listen udp {}: {}: {}", address, what, ec.message());
  return std::make_unique<UdpSocket>(std::move(impl));
}

}  // namespace kyt::net
