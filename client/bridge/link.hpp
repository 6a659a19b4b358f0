#pragma once
// One relayed game connection: the gateway handshake, the two copy directions on W3GS framing,
// and the watcher that answers latency queries and warns of high latency in the game chat.
// Internal to the bridge; exposed for its tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.hpp"
#include "internal/logx/logx.hpp"
#include "internal/net/net.hpp"

namespace kyt::bridge {

// Sees the raw bytes of one copy direction.
using Observer = std::function<void(std::string_view)>;

inline const std::string kNotMeasured = "[平台] 延迟还没测到（客户端没连上服务器？）";
std::string latencyText(int64_t ms);   // "[平台] 你到服务器的延迟 %d ms"
std::string highLatencyText(int64_t ms);  // "[平台] 网络延迟偏高：%d ms（到服务器），游戏可能卡顿"

// The connection of the local game and that of the gateway, with what the watcher learnt.
struct gameConn {
  net::Conn& war3;
  net::Conn& gw;
  std::function<int64_t()> rtt;
  logx::Logger log;
  Duration every = std::chrono::seconds(3);
  Duration warnAgain = std::chrono::seconds(60);
  std::function<SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };  // tests pace it

  std::mutex wmu;  // every write to war3
  bool rawDown = false;
  std::mutex mu;
  uint8_t pid = 0;
  uint8_t colour = 0;
  bool loading = false;
  bool loaded = false;

  bool seeDown(std::string_view packet);
  bool seeUp(std::string_view packet);
  void say(const std::string& text);
  // Warns of high latency until `stop` ends.
  void watch(const Context& stop);
};

bool isPingQuery(std::string_view text);

// Counts packets per id in one direction (debug logging only).
class frameStats {
 public:
  void write(std::string_view bytes);
  std::string summary() const;
  int64_t frames() const { return frames_; }

 private:
  std::string buf_;
  std::map<uint8_t, int64_t> counts_;
  int64_t frames_ = 0;
  bool desync_ = false;
};

// When bytes last came from the gateway.
class lastSeen {
 public:
  void write(std::string_view) {
    std::lock_guard lock(mu_);
    at_ = std::chrono::steady_clock::now();
  }
  std::optional<SteadyTime> get() const {
    std::lock_guard lock(mu_);
    return at_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<SteadyTime> at_;
};

struct PumpResult {
  int64_t n = 0;
  std::optional<Error> err;
};

// Copies `src` through `filter` to `write` packet by packet, falling back to raw bytes when the
// framing is lost (`onDesync` is called once then).
PumpResult pump(net::Conn& src, const Observer& observer, const std::function<bool(std::string_view)>& filter,
                const std::function<Status(std::string_view, bool raw)>& write, const std::function<void()>& onDesync);

struct Dialed {
  std::unique_ptr<net::Conn> conn;
  uint8_t status = 0;
};
// Connects to the gateway and exchanges the handshake, with up to `attempts` attempts.
Result<Dialed> dialGateway(const Context& ctx, const std::string& gateway, const std::string& token,
                           const std::string& connID, int attempts, Duration timeout, const logx::Logger& log);

struct Piped {
  int64_t up = 0, down = 0;
  std::string reason;
  std::optional<Error> err;
};
// Relays between the two connections until one side ends; closes both.
Piped pipeGame(gameConn& gc, const Observer& upObserver, const Observer& downObserver);

}  // namespace kyt::bridge
