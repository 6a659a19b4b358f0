#pragma once
// The game bridge: makes one platform room appear as a local-network game to the Warcraft III on
// this computer, and relays each game connection it accepts to the platform's relay gateway.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/bridge/announce.hpp"
#include "internal/base/context.hpp"
#include "internal/base/task_group.hpp"
#include "internal/logx/logx.hpp"

namespace kyt::net {
class Conn;
class Listener;
class UdpSocket;
}  // namespace kyt::net

namespace kyt::bridge {

// What the bridge reports about a game connection.
struct Problem {
  std::string Kind;  // "unreachable", "refused" or "lost"
  uint8_t Status = 0;
  std::optional<Error> Err;
};

struct Config {
  std::string Room;
  std::string Token;
  std::shared_ptr<bridge::Source> Source;
  std::string Gateway;      // fixed gateway; empty: from each announcement
  std::string GatewayHost;  // replaces the announced gateway's host (the chosen route)
  int LocalPort = 0;
  std::string Target;  // default "127.0.0.1:6112"
  Duration Interval{};  // default 3 s
  std::optional<logx::Logger> Log;
  int DialAttempts = 0;    // default 3
  Duration DialTimeout{};  // default 5 s
  Duration KeepLast{};     // default 15 s
  std::function<void(const Problem&)> Notify;
  std::function<void()> Connected;
  std::function<int64_t()> RTT;
  Duration RTTCheck{};  // default 3 s
};

// Used once: New, one Run. Thread safety: Run from one task; the callbacks of the Config are called
// from several connection tasks at once.
class Bridge {
 public:
  // Fails with "bridge: Room, Token, Source and Log are required".
  static Result<std::unique_ptr<Bridge>> New(Config cfg);

  // Announces and relays until the room closes (Ok), the token is refused (ErrTokenRefused) or
  // `ctx` ends (its error); then drains the open game connections.
  Status Run(const Context& ctx);

  const Config& config() const { return cfg_; }

 private:
  explicit Bridge(Config cfg);
  std::pair<std::string, Status> announce(const Context& ctx, net::UdpSocket& udp, uint16_t localPort);
  void accept(const Context& ctx, net::Listener& listener);
  void handle(const Context& ctx, const std::shared_ptr<net::Conn>& war3);
  void notify(const Problem& p) const;

  Config cfg_;
  logx::Logger log_;
  std::mutex mu_;
  std::string gateway_;  // for the next game connection
  TaskGroup conns_;
};

// `address` with its host replaced by `host`; unchanged when `host` is empty or the address has no port.
std::string viaHost(const std::string& address, const std::string& host);

}  // namespace kyt::bridge
