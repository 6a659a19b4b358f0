/*
 * Runs every asynchronous socket operation of the module on one io_context driven by a single
 * background thread. Blocking callers reach it through two bridges: RunOnIo for a plain task, and
 * Await for one operation that a Context may cancel. Await posts the operation's start to the I/O
 * thread and waits on a condition variable in a shared Waiter until the completion handler fires.
 * A context that ends first is turned into a terminal cancellation signal emitted on the I/O
 * thread. Resolve skips the lookup for literal IP addresses and otherwise resolves through Await.
 */
#include "internal/net/io.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "internal/net/net.hpp"

namespace kyt::net::io {

namespace {

class IoThread {
 public:
  // The work guard keeps run() from returning while no operation is queued. The thread is started
  // last, after ioc_ and work_ exist, because members are initialised in declaration order.
  IoThread() : work_(asio::make_work_guard(ioc_)), thread_([this] { ioc_.run(); }) {}
  // Drops the guard, stops the loop and joins; handlers still queued at that point may never run.
  ~IoThread() {
    work_.reset();
    ioc_.stop();
    thread_.join();
  }
  asio::io_context& Get() { return ioc_; }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Shared through shared_ptr between Await and the handlers it posts, because a late cancel post
// can outlive the waiting call.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  OpResult result;
  asio::cancellation_signal signal;  // touched on the I/O thread only
};

}  // namespace

asio::io_context& Service() {
  // A function-local static, created once on the first call and destroyed at program exit.
  static IoThread io;
  return io.Get();
}

void RunOnIo(const std::function<void()>& fn) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // The lambda captures locals by reference; they outlive it because this call does not return
  // before done is set under the lock. It must not be called from the I/O thread, which would then
  // wait for itself.
  asio::post(Service(), [&] {
    fn();
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
}

OpResult Await(const kyt::Context& ctx, std::function<void(asio::cancellation_slot, Done)> start,
               std::function<void()> onCancel) {
  auto w = std::make_shared<Waiter>();
  auto& ioc = Service();
  asio::post(ioc, [w, start = std::move(start)] {
    // The completion records the error and byte count under the Waiter's mutex; the captured w
    // keeps the Waiter alive until then.
    start(w->signal.slot(), [w](error_code ec, size_t n) {
      std::lock_guard lock(w->mu);
      w->result.ec = ec;
      w->result.n = n;
      w->done = true;
      w->cv.notify_all();
    });
  });
  {
    // Signalling after completion is harmless: the slot is then no longer bound to anything.
    OnCancel reg(ctx, [w, &ioc, onCancel = std::move(onCancel)] {
      // The cancel callback may run on any thread, so it only posts. The signal is emitted on the
      // I/O thread, where the slot is bound, and onCancel runs there too, for example to cancel a
      // resolver.
      asio::post(ioc, [w, onCancel] {
        w->signal.emit(asio::cancellation_type::terminal);
        if (onCancel) onCancel();
      });
    });
    // The wait sits inside the block so that reg is destroyed, unregistering the callback, before
    // the result is read.
    std::unique_lock lock(w->mu);
    w->cv.wait(lock, [&] { return w->done; });
  }
  std::lock_guard lock(w->mu);
  OpResult r = w->result;
  // A context that ended just after the operation completed still reports ctxEnded as true, and
  // callers check it before ec.
  r.ctxEnded = ctx.Done();
  return r;
}

Result<std::vector<asio::ip::tcp::endpoint>> Resolve(const kyt::Context& ctx, const std::string& host,
                                                     uint16_t port) {
  error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  // A literal address needs neither the resolver nor the I/O thread.
  if (!ec) return std::vector<asio::ip::tcp::endpoint>{{addr, port}};

  auto resolver = std::make_shared<asio::ip::tcp::resolver>(Service());
  std::vector<asio::ip::tcp::endpoint> found;
  auto r = Await(
      ctx,
      [resolver, &found, &host, port](asio::cancellation_slot, Done done) {
        resolver->async_resolve(host, std::to_string(port),
                                [&found, done](error_code ec, asio::ip::tcp::resolver::results_type results) {
                                  // found is filled on the I/O thread and read by the caller only
                                  // after Await returns, which waits for done.
                                  for (const auto& e : results) found.push_back(e.endpoint());
                                  done(ec, 0);
                                });
      },
      [resolver] { resolver->cancel(); });
  // The resolver is released on the I/O thread, where its asynchronous state lives.
  RunOnIo([&] { resolver.reset(); });
  if (r.ctxEnded) return Fail("lookup {}: {}", host, ctx.Err().error());
  if (r.ec) return Fail("lookup {}: {}", host, r.ec.message());
  // A lookup that ends with no error but no results still fails.
  if (found.empty()) return Fail("lookup {}: no such host", host);
  return found;
}

std::string Format(const asio::ip::tcp::endpoint& ep) {
  auto a = ep.address();
  // IPv6 addresses get brackets so that SplitHostPort can split the result back, e.g. "[::1]:80".
  return a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), ep.port()) : fmt::format("{}:{}", a.to_string(), ep.port());
}

std::string Format(const asio::ip::udp::endpoint& ep) {
  return Format(asio::ip::tcp::endpoint(ep.address(), ep.port()));
}

}  // namespace kyt::net::io
