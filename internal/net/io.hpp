#pragma once
// The one I/O thread behind the blocking calls, and the wait for one asynchronous operation.
// Internal to internal/net.

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "internal/base/context.hpp"

namespace kyt::net::io {

namespace asio = boost::asio;
using boost::system::error_code;

// The io_context every socket of this module lives on, run by one thread of its own. All socket
// state is touched only on that thread, which makes Close from any thread and a concurrent read
// and write on one connection safe.
asio::io_context& Service();

// Runs `fn` on the I/O thread and waits for it.
void RunOnIo(const std::function<void()>& fn);

using Done = std::function<void(error_code, size_t)>;

struct OpResult {
  error_code ec;
  size_t n = 0;
  bool ctxEnded = false;  // the context ended before the operation completed
};

// Starts one operation on the I/O thread with `start(slot, done)`, which must bind `slot` to the
// operation it initiates. When `ctx` ends first, the slot is signalled (cancelling this operation
// only) and `onCancel`, if given, also runs on the I/O thread. Returns once `done` was called.
OpResult Await(const Context& ctx, std::function<void(asio::cancellation_slot, Done)> start,
               std::function<void()> onCancel = {});

// The endpoints of "host:port", resolving names on the I/O thread under `ctx`.
Result<std::vector<asio::ip::tcp::endpoint>> Resolve(const Context& ctx, const std::string& host, uint16_t port);

// "host:port" of an endpoint, with brackets around IPv6 hosts.
std::string Format(const asio::ip::tcp::endpoint& ep);
std::string Format(const asio::ip::udp::endpoint& ep);

}  // namespace kyt::net::io
