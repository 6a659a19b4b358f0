#pragma once
// WsOutbox: the sending side of one server-side WebSocket. Any thread queues text messages; one
// coroutine on the connection's strand writes them in order, one write in flight. A reader that
// falls too far behind is disconnected rather than buffered without end.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace kyt::net {

// Thread safety: Queue and Close from any thread; everything else on the connection's strand.
class WsOutbox : public std::enable_shared_from_this<WsOutbox> {
 public:
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  WsOutbox(boost::beast::tcp_stream stream, size_t maxQueued)
      : ws_(std::move(stream)), wake_(ws_.get_executor()), maxQueued_(maxQueued) {
    wake_.expires_at(boost::asio::steady_timer::time_point::max());
  }
  Stream& ws() { return ws_; }

  // Queues one text message.
  void Queue(std::shared_ptr<const std::string> text) {
    boost::asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)] {
      if (self->closed_) return;
      if (self->queue_.size() >= self->maxQueued_) return self->close();
      self->queue_.push_back(text);
      self->wake_.cancel_one();
    });
  }

  // Ends the connection; queued messages are dropped.
  void Close() {
    boost::asio::post(ws_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  // Writes the queued messages until the connection ends; co_spawn it on the connection's strand.
  boost::asio::awaitable<void> Writer() {
    constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto self = shared_from_this();
    while (!closed_) {
      if (queue_.empty()) {
        co_await wake_.async_wait(tuple);
        continue;
      }
      auto text = queue_.front();
      queue_.pop_front();
      ws_.text(true);
      auto [ec, n] = co_await ws_.async_write(boost::asio::buffer(*text), tuple);
      if (ec) close();
    }
  }

 private:
  void close() {
    closed_ = true;
    wake_.cancel();
    boost::beast::get_lowest_layer(ws_).close();
  }

  Stream ws_;
  boost::asio::steady_timer wake_;
  const size_t maxQueued_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool closed_ = false;
};

}  // namespace kyt::net
