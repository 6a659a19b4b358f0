#pragma once
// The realtime channel: one WebSocket to the platform while logged in, with pings and round-trip
// time, reconnection with back-off, and every message handed to one handler in order.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "client/realtime/msg.hpp"
#include "internal/base/context.hpp"
#include "internal/logx/logx.hpp"

namespace kyt::realtime {

// Run's end when the server refused the session at the handshake.
extern const Error ErrSessionRefused;  // "realtime: session refused"

using Handler = std::function<void(const Msg&)>;

// Thread safety: Run from one task at a time; RTT from any thread.
class Client {
 public:
  std::string Base;     // server base address ("http" or "https")
  std::string Session;  // bearer token
  logx::Logger Log;
  Duration Backoff{};    // first reconnection delay; 0 or less: 1 s
  Duration PingEvery{};  // ping interval; 0 or less: 3 s
  // Limits that tests shorten; zero means the standard value.
  Duration MaxBackoff{};  // 15 s
  Duration ResetAfter{};  // a connection that lasted longer starts the back-off anew: 30 s

  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects and reconnects until `ctx` ends (its error) or the server refuses the session
  // (ErrSessionRefused). The handler sees every message, from this task, in order.
  Status Run(const Context& ctx, const Handler& handler);
  // The last measured round-trip time in milliseconds, 0 while none.
  int64_t RTT() const { return rtt_.load(); }

 private:
  Error once(const Context& ctx, const Handler& handler);
  std::atomic<int64_t> rtt_{0};
};

// The ping bookkeeping of one connection. Thread safety: all members from any thread.
class Pinger {
 public:
  // The sequence number of the next ping to send, or nothing while one sent less than 10 s ago
  // is unanswered.
  std::optional<int64_t> Next(SteadyTime now);
  // The round-trip time in whole milliseconds (at least 1) when `seq` answers the outstanding
  // ping; nothing otherwise.
  std::optional<int64_t> Answer(int64_t seq, SteadyTime now);

 private:
  std::mutex mu_;
  int64_t seq_ = 0;
  std::optional<SteadyTime> sent_;
};

}  // namespace kyt::realtime
