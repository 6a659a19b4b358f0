/*
 * Relays one game connection between the game and the gateway, and speaks to the player itself.
 * pipeGame runs pump once per direction, plus gameConn::watch. Each pump splits reads into packets
 * and asks seeUp or seeDown whether to pass each one; those filters record the player's id, colour
 * and loading state under mu. say writes a chat packet into the game's stream under wmu, the lock
 * the downstream pump also writes under, so the two writes do not overlap.
 */
#include "client/bridge/link.hpp"

#include <condition_variable>
#include <thread>
#include <vector>

#include "client/bridge/packets.hpp"
#include "internal/base/strings.hpp"
#include "internal/base/task_group.hpp"
#include "proto/gw/gw.hpp"
#include "proto/w3gs/w3gs.hpp"

namespace kyt::bridge {

using namespace std::chrono;

std::string latencyText(int64_t ms) { return fmt::format("[平台] 你到服务器的延迟 {} ms", ms); }
std::string highLatencyText(int64_t ms) { return fmt::format("[平台] 网络延迟偏高：{} ms（到服务器），游戏可能卡顿", ms); }

// Accepts "/ping" or "-ping" in any letter case once the surrounding space is trimmed; longer text
// does not match.
bool isPingQuery(std::string_view text) {
  text = TrimSpace(text);
  return text.size() == 5 && (text[0] == '/' || text[0] == '-') && EqualFold(text.substr(1), "ping");
}

// Only observes: it returns true for every packet, so nothing sent to the game is dropped.
bool gameConn::seeDown(std::string_view p) {
  auto id = static_cast<uint8_t>(p[1]);
  auto payload = p.substr(4);
  // For packet 0x04, the payload starts with a 16-bit length l and l bytes, and the player id is
  // the byte after them, so l + 3 bytes are needed.
  if (id == 0x04 && payload.size() >= 2) {
    size_t l = w3gs::U16(payload, 0);
    if (payload.size() >= l + 3) {
      std::lock_guard lock(mu);
      pid = static_cast<uint8_t>(payload[2 + l]);
      // The colour is updated only when a player id is known and the block is not empty; otherwise
      // the previous colour stays.
      if (l != 0 && pid != 0) colour = colourOf(payload.substr(2, l), pid, colour);
    }
  } else if (id == 0x09 && payload.size() >= 2) {
    size_t l = w3gs::U16(payload, 0);
    if (payload.size() >= l + 2) {
      std::lock_guard lock(mu);
      if (l != 0 && pid != 0) colour = colourOf(payload.substr(2, l), pid, colour);
    }
  } else if (id == 0x0B) {
    std::lock_guard lock(mu);
    loading = true;
  }
  return true;
}

bool gameConn::seeUp(std::string_view p) {
  auto id = static_cast<uint8_t>(p[1]);
  // Packet 0x23 sets both loading and loaded; loaded is what enables the latency warnings in
  // watch.
  if (id == 0x23) {
    std::lock_guard lock(mu);
    loading = loaded = true;
    return true;
  }
  if (id != 0x28) return true;
  if (!isPingQuery(chatText(p.substr(4)))) return true;
  {
    std::lock_guard lock(mu);
    // Before the player id is known, the query cannot be answered, so it is relayed instead.
    if (pid == 0) return true;
  }
  int64_t ms = rtt ? rtt() : 0;
  log.Info("bridge.ping_query", {{"rtt_ms", ms}});
  // A non-positive RTT is reported as not measured; returning false keeps the query from reaching
  // the gateway.
  say(ms <= 0 ? kNotMeasured : latencyText(ms));
  return false;
}

void gameConn::say(const std::string& text) {
  uint8_t p, c;
  bool inGame;
  {
    std::lock_guard lock(mu);
    p = pid;
    c = colour;
    inGame = loading;
  }
  if (p == 0) return;
  auto packet = chatFromHost(p, c, inGame, text);
  std::lock_guard lock(wmu);
  // Once the downstream pump has gone raw, it no longer writes on packet boundaries, so nothing is
  // injected.
  if (rawDown) return;
  (void)war3.WriteDirect(packet);
}

void gameConn::watch(const Context& stop) {
  if (!rtt) return;
  int high = 0;
  std::optional<SteadyTime> warned;
  while (Sleep(stop, every)) {
    bool isLoaded;
    {
      std::lock_guard lock(mu);
      isLoaded = loaded;
    }
    int64_t ms = rtt();
    // A check below 200 ms, or one before loading has ended, resets the run of high checks.
    if (!isLoaded || ms < 200) {
      high = 0;
      continue;
    }
    // A warning needs two high checks in a row and repeats at most once per warnAgain. With every
    // at 3 s, the first warning comes about 6 s after latency turns high.
    if (++high < 2) continue;
    auto t = now();
    if (!warned || t - *warned >= warnAgain) {
      log.Warn("bridge.ping_high", {{"rtt_ms", ms}});
      say(highLatencyText(ms));
      warned = t;
    }
  }
}

// Once framing is lost, counting stops for good.
void frameStats::write(std::string_view bytes) {
  if (desync_) return;
  buf_.append(bytes);
  size_t at = 0;
  // Each frame's header is kHeader, the id and a 16-bit length that includes the 4 header bytes. A
  // frame is counted only when it is whole; leftover bytes wait for the next write.
  while (buf_.size() - at >= 4) {
    auto rest = std::string_view(buf_).substr(at);
    uint16_t len = w3gs::U16(rest, 2);
    if (static_cast<uint8_t>(rest[0]) != w3gs::kHeader || len < 4) {
      desync_ = true;
      buf_.clear();
      buf_.shrink_to_fit();
      return;
    }
    if (rest.size() < len) break;
    counts_[static_cast<uint8_t>(rest[1])]++;
    frames_++;
    at += len;
  }
  buf_.erase(0, at);
  if (buf_.empty()) buf_.shrink_to_fit();
}

std::string frameStats::summary() const {
  std::string out;
  for (const auto& [id, n] : counts_) {
    if (!out.empty()) out += ' ';
    out += fmt::format("0x{:02X}:{}", id, n);
  }
  // For example, id 0x27 seen 3 times gives "0x27:3", with " desync" appended if framing was lost.
  if (desync_) out += out.empty() ? "desync" : " desync";
  return out;
}

PumpResult pump(net::Conn& src, const Observer& observer, const std::function<bool(std::string_view)>& filter,
                const std::function<Status(std::string_view, bool raw)>& write, const std::function<void()>& onDesync) {
  PumpResult res;
  std::vector<char> buf(1 << 18);
  std::string pending, out;
  std::vector<char> keep;  // the filter's answer per packet of one read
  bool raw = false;
  for (;;) {
    auto got = src.ReadDirect(buf);
    if (!got) {
      // A clean EOF ends the pump without an error.
      if (!Is(got.error(), net::ErrEOF)) res.err = got.error();
      return res;
    }
    std::string_view bytes(buf.data(), *got);
    if (observer) observer(bytes);
    std::string_view toWrite;
    std::string rest;
    if (raw) {
      toWrite = bytes;
    } else {
      // Whole packets go out straight from the read buffer; only a packet cut by the read waits
      // in `pending` for the rest of it.
      std::string_view data = bytes;
      if (!pending.empty()) {
        pending.append(bytes);
        data = pending;
      }
      auto f = frames(data);
      keep.clear();
      bool all = true;
      for (auto p : f.packets) {
        keep.push_back(filter(p));
        all = all && keep.back();
      }
      // When every packet is kept, the whole-packet prefix goes out straight from the read, with
      // no copy.
      if (all) {
        toWrite = data.substr(0, data.size() - f.rest.size());
      } else {
        out.clear();
        for (size_t i = 0; i < f.packets.size(); ++i) {
          if (keep[i]) out.append(f.packets[i]);
        }
        toWrite = out;
      }
      // When framing is lost, the unparsed rest goes out too, and the pump stays raw, passing
      // every later read unfiltered.
      if (f.outOfStep) {
        onDesync();
        if (all) {
          toWrite = data;
        } else {
          out.append(f.rest);
          toWrite = out;
        }
        raw = true;
      } else {
        // Copied because data may view pending, which is replaced below.
        rest.assign(f.rest);
      }
    }
    if (!toWrite.empty()) {
      if (auto st = write(toWrite, raw); !st) {
        res.err = st.error();
        return res;
      }
      // n counts bytes written, which can be fewer than were read when packets are dropped.
      res.n += static_cast<int64_t>(toWrite.size());
    }
    pending = std::move(rest);
  }
}

Result<Dialed> dialGateway(const Context& ctx, const std::string& gateway, const std::string& token,
                           const std::string& connID, int attempts, Duration timeout, const logx::Logger& log) {
  // The hello is encoded once and reused for every attempt.
  auto hello = TRY((gw::Hello{token, connID}.Encode()));
  Error last("bridge: no attempt");
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // Retries wait a second first; if ctx ends during the wait, that failure is returned.
    if (attempt > 1) TRY(Sleep(ctx, seconds(1)));
    auto conn = net::Dial(ctx, gateway, timeout);
    if (conn) {
      auto [hs, stopHs] = Context::WithTimeout(ctx, timeout);
      char status = 0;
      auto st = (*conn)->Write(hs, hello);
      // The handshake is the hello out and one status byte back, both within timeout.
      if (st) st = (*conn)->ReadFull(hs, std::span<char>(&status, 1));
      stopHs();
      // Any status is returned together with the open connection; acting on a refusal is left to
      // the caller.
      if (st) return Dialed{std::move(*conn), static_cast<uint8_t>(status)};
      (*conn)->Close();
      last = st.error();
    } else {
      last = conn.error();
    }
    log.Warn("bridge.gateway_retry", {{"attempt", attempt}, {"of", attempts}, {"gateway", gateway}, {"err", last}});
    if (ctx.Done()) break;
  }
  return Fail(last);
}

Piped pipeGame(gameConn& gc, const Observer& upObserver, const Observer& downObserver) {
  struct One {
    PumpResult r;
    std::string side;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<One> results;
  auto report = [&](One one) {
    std::lock_guard lock(mu);
    results.push_back(std::move(one));
    cv.notify_all();
  };
  TaskGroup tasks;
  tasks.Go([&] {
    auto r = pump(
        gc.war3, upObserver, [&](std::string_view p) { return gc.seeUp(p); },
        [&](std::string_view b, bool) { return gc.gw.WriteDirect(b); },
        [&] { gc.log.Warn("bridge.w3gs_desync", {{"dir", "up"}}); });
    report({r, "war3"});
  });
  tasks.Go([&] {
    auto r = pump(
        gc.gw, downObserver, [&](std::string_view p) { return gc.seeDown(p); },
        [&](std::string_view b, bool raw) {
          std::lock_guard lock(gc.wmu);
          if (raw) gc.rawDown = true;
          return gc.war3.WriteDirect(b);
        },
        [&] { gc.log.Warn("bridge.w3gs_desync", {{"dir", "down"}}); });
    report({r, "gateway"});
  });
  auto [watchCtx, stopWatch] = Context::WithCancel(Context::Background());
  tasks.Go([&, c = watchCtx] { gc.watch(c); });

  One first;
  {
    std::unique_lock lock(mu);
    // The first pump to finish decides the reason and the error.
    cv.wait(lock, [&] { return !results.empty(); });
    first = results.front();
  }
  stopWatch();
  // Closing both connections makes the other pump's read fail, so Wait can join it.
  gc.war3.Close();
  gc.gw.Close();
  tasks.Wait();
  Piped out;
  for (const auto& one : results) (one.side == "war3" ? out.up : out.down) = one.r.n;
  // For example, the gateway side failing first gives "gateway_error", and the game hanging up
  // first gives "war3_closed".
  out.reason = first.side + (first.r.err ? "_error" : "_closed");
  out.err = first.r.err;
  return out;
}

}  // namespace kyt::bridge
