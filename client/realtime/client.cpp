/*
 * Keeps one WebSocket to the server alive. Run calls once in a loop with doubling, capped pauses,
 * until the context ends or the handshake is answered with 401. once dials base + "/api/ws" with a
 * bearer token and reports "connected". It then runs a ping task on a child context while the
 * calling task reads frames and hands decoded messages to the handler. A Pinger shared by both
 * tasks matches pongs to pings, and rtt_ holds the result for RTT() callers until the connection
 * ends.
 */
#include "client/realtime/client.hpp"

#include "client/api/user_agent.hpp"
#include "internal/base/task_group.hpp"
#include "internal/net/websocket.hpp"

namespace kyt::realtime {

using namespace std::chrono;

const Error ErrSessionRefused("realtime: session refused");

namespace {
const Error errUnauthorized("realtime: unauthorized");
// Cap on one incoming frame; the hostile-frame test shows a larger frame ends the connection.
constexpr size_t kReadLimit = 1u << 20;
}  // namespace

// Returns nothing while a ping sent under 10 s ago is unanswered. After that a new number replaces
// it, so the old ping's late pong no longer matches. Example: t0 gives 1, t0+9 s gives nothing,
// t0+11 s gives the next number.
std::optional<int64_t> Pinger::Next(SteadyTime now) {
  std::lock_guard lock(mu_);
  if (sent_ && now - *sent_ < seconds(10)) return std::nullopt;
  ++seq_;
  sent_ = now;
  return seq_;
}

// Only the latest number matches, and only while it is outstanding. Clearing sent_ makes a
// duplicate pong return nothing. A 300 µs trip counts as 1, so 0 keeps meaning "no measurement".
std::optional<int64_t> Pinger::Answer(int64_t seq, SteadyTime now) {
  std::lock_guard lock(mu_);
  if (!sent_ || seq != seq_) return std::nullopt;
  auto ms = duration_cast<milliseconds>(now - *sent_).count();
  sent_.reset();
  return ms < 1 ? 1 : ms;
}

Status Client::Run(const Context& ctx, const Handler& handler) {
  // A zero or negative field falls back to 1 s, 15 s and 30 s.
  const Duration base = Backoff > Duration::zero() ? Backoff : seconds(1);
  const Duration maxDelay = MaxBackoff > Duration::zero() ? MaxBackoff : seconds(15);
  const Duration resetAfter = ResetAfter > Duration::zero() ? ResetAfter : seconds(30);
  Duration current = base;
  for (;;) {
    auto started = steady_clock::now();
    Error err = once(ctx, handler);
    // Cancellation is checked first, so Run returns the context's error and sends no
    // "disconnected".
    if (ctx.Done()) return ctx.Err();
    // A 401 at the handshake ends Run at once, with no "disconnected" message and no retry.
    if (Is(err, errUnauthorized)) {
      Log.Error("bridge.ws_fail", {{"reason", "unauthorized"}});
      return Fail(ErrSessionRefused);
    }
    Msg gone;
    gone.Type = "disconnected";
    gone.Err = err;
    handler(gone);
    // An attempt lasting longer than resetAfter starts the pauses anew. Example with base 10 ms
    // and cap 150 ms: 10, 20, 40, 80, then 150 (160 capped), then 10 after a long connection.
    Duration delay = steady_clock::now() - started > resetAfter ? base : current;
    Log.Warn("bridge.ws_retry", {{"after_s", duration<double>(delay).count()}, {"err", err}});
    if (!Sleep(ctx, delay)) return ctx.Err();
    // Doubling starts from the pause just taken, so after a reset the next pause is twice base.
    current = std::min<Duration>(delay * 2, maxDelay);
  }
}

Error Client::once(const Context& ctx, const Handler& handler) {
  std::string base = Base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::ws::DialOptions opt;
  opt.headers.push_back({"Authorization", "Bearer " + Session});
  if (auto agent = api::UserAgent(); !agent.empty()) opt.headers.push_back({"User-Agent", agent});
  opt.readLimit = kReadLimit;
  auto conn = net::ws::Dial(ctx, base + "/api/ws", opt);
  if (!conn) {
    // Only a 401 refusal maps to errUnauthorized; any other dial error is returned, and Run
    // retries it.
    if (const auto* refused = As<net::ws::Refused>(conn.error()); refused && refused->status == 401) {
      return errUnauthorized;
    }
    return conn.error();
  }
  auto& ws = **conn;
  Log.Info("bridge.ws_open", {{"server", Base}});
  handler(Msg{.Type = "connected"});

  // The ping task lives in a scope of its own, ended when reading ends.
  Pinger pinger;
  // The child context lets stopPing end the ping task when reading ends, even though ctx itself
  // lives on.
  auto [pingCtx, stopPing] = Context::WithCancel(ctx);
  TaskGroup tasks;
  const Duration every = PingEvery > Duration::zero() ? PingEvery : seconds(3);
  // The task uses pinger, ws and this by reference; tasks.Wait below keeps once from returning
  // before the task ends.
  tasks.Go([&, pingCtx = pingCtx] {
    // The first ping goes out at once. Continue in a do-while jumps to the condition, so a tick
    // skipped by Next still sleeps.
    do {
      auto seq = pinger.Next(steady_clock::now());
      if (!seq) continue;
      Msg ping{.Type = "ping"};
      ping.Seq = *seq;
      ping.RTTMs = rtt_.load();
      // Each write gets 10 s. A failed write ends only the ping task; reading goes on.
      auto [writeCtx, stopWrite] = Context::WithTimeout(pingCtx, seconds(10));
      auto st = ws.Write(writeCtx, json::Encode(ping));
      stopWrite();
      if (!st) return;
    } while (Sleep(pingCtx, every));
  });

  Error ended = Error("realtime: connection ended");
  for (;;) {
    auto text = ws.Read(ctx);
    if (!text) {
      ended = text.error();
      break;
    }
    auto msg = json::Decode<Msg>(*text);
    // A frame that fails to decode is logged with its length and skipped; the connection stays.
    if (!msg) {
      Log.Warn("bridge.ws_bad_message", {{"err", msg.error()}, {"len", static_cast<int64_t>(text->size())}});
      continue;
    }
    // Pongs never reach the handler. A matching pong becomes an "rtt" message, and a stale one is
    // dropped silently.
    if (msg->Type == "pong") {
      if (auto rtt = pinger.Answer(msg->Seq, steady_clock::now())) {
        rtt_ = *rtt;
        Log.Debug("bridge.ws_rtt", {{"rtt_ms", *rtt}});
        Msg m{.Type = "rtt"};
        m.RTTMs = *rtt;
        handler(m);
      }
      continue;
    }
    handler(*msg);
  }
  // Ping is stopped and the socket closed before waiting for the task. rtt_ is cleared last, so
  // RTT() reads 0 between connections.
  stopPing();
  ws.Close();
  tasks.Wait();
  rtt_ = 0;
  return ended;
}

}  // namespace kyt::realtime
