/*
 * Runs one bridge. Run opens a loopback TCP listener and a UDP socket and starts an accept task.
 * It then loops in announce, which fetches the room's game info, rewrites its port to the
 * listener's and sends it to Target every interval. Each accepted connection gets its own task in
 * handle, which dials the gateway known at that moment and relays through pipeGame. The announce
 * loop and handle share only gateway_, guarded by mu_. When announce returns, Run stops accepting
 * and waits for the open connections before returning announce's status.
 */
#include "client/bridge/bridge.hpp"

#include "client/bridge/link.hpp"
#include "internal/net/net.hpp"
#include "proto/gw/gw.hpp"
#include "proto/w3gs/w3gs.hpp"

namespace kyt::bridge {

using namespace std::chrono;

// Keeps the port of `address` and swaps in `host`. A host containing a colon is bracketed, as IPv6
// needs. An address that SplitHostPort rejects comes back unchanged.
std::string viaHost(const std::string& address, const std::string& host) {
  if (host.empty()) return address;
  auto hp = net::SplitHostPort(address);
  if (!hp) return address;
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, hp->second);
  return fmt::format("{}:{}", host, hp->second);
}

// Every line the bridge logs carries the room. gateway_ starts at the fixed Gateway and stays
// empty when announcements are to supply it.
Bridge::Bridge(Config cfg) : cfg_(std::move(cfg)), log_(cfg_.Log->With({{"room", cfg_.Room}})), gateway_(cfg_.Gateway) {}

Result<std::unique_ptr<Bridge>> Bridge::New(Config cfg) {
  if (cfg.Room.empty() || cfg.Token.empty() || !cfg.Source || !cfg.Log) {
    return Fail("bridge: Room, Token, Source and Log are required");
  }
  // Empty or non-positive settings take defaults, so zero in a Config means default, not zero.
  if (cfg.Target.empty()) cfg.Target = "127.0.0.1:6112";
  if (cfg.Interval <= Duration::zero()) cfg.Interval = seconds(3);
  if (cfg.DialAttempts <= 0) cfg.DialAttempts = 3;
  if (cfg.DialTimeout <= Duration::zero()) cfg.DialTimeout = seconds(5);
  if (cfg.KeepLast <= Duration::zero()) cfg.KeepLast = seconds(15);
  if (cfg.RTTCheck <= Duration::zero()) cfg.RTTCheck = seconds(3);
  // A negative port becomes 0, letting the listener take any free port; Run reads the real port
  // back.
  if (cfg.LocalPort < 0) cfg.LocalPort = 0;
  return std::unique_ptr<Bridge>(new Bridge(std::move(cfg)));
}

void Bridge::notify(const Problem& p) const {
  if (cfg_.Notify) cfg_.Notify(p);
}

Status Bridge::Run(const Context& ctx) {
  auto listener = TRY(net::Listen(fmt::format("127.0.0.1:{}", cfg_.LocalPort)));
  uint16_t localPort = listener->Port();
  // On failure, the already open listener must be closed here, as nothing else closes it.
  auto udp = net::OpenUdp("127.0.0.1:0");
  if (!udp) {
    listener->Close();
    return Fail(udp.error());
  }
  // Game connections run under their own context rather than the caller's, so they can outlive the
  // announce loop while Run drains them; stopAccept ends them.
  auto [acceptCtx, stopAccept] = Context::WithCancel(Context::Background());
  TaskGroup acceptTask;
  acceptTask.Go([&, c = acceptCtx] { accept(c, *listener); });
  log_.Info("bridge.announce_start", {{"local_port", localPort}, {"target", cfg_.Target}});

  auto [reason, result] = announce(ctx, **udp, localPort);
  // Closing the listener makes Accept fail, which ends the accept loop that Wait then joins.
  listener->Close();
  acceptTask.Wait();
  log_.Info("bridge.announce_stop", {{"local_port", localPort}, {"reason", reason}});
  // On shutdown, the game connections are closed at once instead of drained.
  if (ctx.Done()) stopAccept();
  {
    // Cancelling the caller's context while draining closes the open game connections.
    OnCancel closeAll(ctx, [s = stopAccept] { s(); });
    conns_.Wait();
  }
  stopAccept();
  (*udp)->Close();
  return result;
}

std::pair<std::string, Status> Bridge::announce(const Context& ctx, net::UdpSocket& udp, uint16_t localPort) {
  // held is the datagram being announced, already rewritten to localPort. heldInfo is its parsed
  // form, whose host counter the withdrawal needs. heldAt is when it was last refreshed, for the
  // KeepLast expiry.
  std::optional<std::string> held;
  w3gs::ParsedGameInfo heldInfo;
  SteadyTime heldAt{};
  int64_t failures = 0, seq = 0;
  // Sends use a background context so the withdrawal still goes out after ctx has ended.
  auto send = [&](std::string_view bytes) { return udp.SendTo(Context::Background(), bytes, cfg_.Target); };
  auto withdraw = [&] {
    if (held) (void)send(w3gs::Decreate(heldInfo.HostCounter));
    held.reset();
  };
  auto next = steady_clock::now();
  for (;;) {
    auto ann = cfg_.Source->Fetch(ctx);
    if (!ann) {
      const auto& err = ann.error();
      // Is also matches a wrapped ErrRoomClosed; a closed room ends the run with Ok after
      // withdrawing the game.
      if (Is(err, ErrRoomClosed)) {
        withdraw();
        return {"room_closed", Ok()};
      }
      if (Is(err, ErrTokenRefused)) {
        withdraw();
        log_.Error("bridge.announce_fail", {{"reason", "unauthorized"}});
        return {"unauthorized", Fail(ErrTokenRefused)};
      }
      if (ctx.Done()) {
        withdraw();
        return {"shutdown", ctx.Err()};
      }
      ++failures;
      // Of consecutive failures, only the 1st and every 10th (10, 20, 30, ...) are logged.
      if (failures == 1 || failures % 10 == 0) {
        log_.Warn("bridge.announce_fail", {{"reason", "fetch"}, {"failures", failures}, {"err", err}});
      }
      // While fetches fail, the last announcement keeps being sent until it is older than
      // KeepLast, then it is withdrawn.
      if (held && steady_clock::now() - heldAt > cfg_.KeepLast) withdraw();
    } else {
      auto parsed = w3gs::ParseGameInfo(ann->GameInfo);
      // Game info that fails to parse or names another game is skipped, not counted as a failure,
      // and the held datagram stays.
      if (!parsed || parsed->GameName != ann->GameName) {
        log_.Warn("bridge.announce_fail", {{"reason", "bad_gameinfo"}, {"err", parsed ? "" : parsed.error().Text()}});
      } else {
        // An update is logged only for a new game, seen as a changed host counter or entry key,
        // not on every refresh.
        if (!held || parsed->HostCounter != heldInfo.HostCounter || parsed->EntryKey != heldInfo.EntryKey) {
          log_.Info("bridge.announce_update", {{"game_name", ann->GameName},
                                               {"host_port", parsed->Port},
                                               {"host_counter", parsed->HostCounter},
                                               {"gateway", ann->Gateway}});
        }
        if (failures > 0) {
          log_.Info("bridge.announce_recovered", {{"failures", failures}});
          failures = 0;
        }
        // The game is told to connect to the bridge's own listener, not to the host's port in the
        // game info.
        held = w3gs::WithPort(ann->GameInfo, localPort);
        heldInfo = *parsed;
        heldAt = steady_clock::now();
        // With no fixed gateway, each good announcement sets the gateway for later connections,
        // moved to the route's host by viaHost.
        if (cfg_.Gateway.empty()) {
          std::lock_guard lock(mu_);
          gateway_ = viaHost(ann->Gateway, cfg_.GatewayHost);
        }
      }
    }
    if (held) {
      if (auto st = send(*held); !st) {
        log_.Warn("bridge.announce_fail", {{"reason", "udp"}, {"err", st.error()}});
      } else {
        ++seq;
        log_.Log(seq == 1 || seq % 20 == 0 ? logx::Level::Info : logx::Level::Debug, "bridge.announce_sent",
                 {{"seq", seq}, {"local_port", localPort}});
      }
    }
    // Each deadline advances from the previous one, so a slow fetch or send does not shift the
    // schedule; WaitUntil returns true once ctx ends.
    next += cfg_.Interval;
    if (ctx.WaitUntil(next)) {
      withdraw();
      return {"shutdown", ctx.Err()};
    }
  }
}

void Bridge::accept(const Context& ctx, net::Listener& listener) {
  for (;;) {
    // Accept is tied to no context; the loop ends when Run closes the listener and Accept fails.
    auto conn = listener.Accept(Context::Background());
    if (!conn) return;
    std::shared_ptr<net::Conn> shared = std::move(*conn);
    conns_.Go([this, ctx, shared] { handle(ctx, shared); });
  }
}

void Bridge::handle(const Context& ctx, const std::shared_ptr<net::Conn>& war3) {
  auto start = steady_clock::now();
  auto connID = logx::NewConnID();
  auto log = logx::With(log_, "", "", connID);
  std::string gateway;
  {
    // Each connection uses the gateway known when it opened; later announcements affect only later
    // connections.
    std::lock_guard lock(mu_);
    gateway = gateway_;
  }
  log.Info("bridge.tcp_open", {{"remote", war3->RemoteAddr()}, {"gateway", gateway}});
  lastSeen seen;
  auto logClose = [&](int64_t up, int64_t down, const std::string& reason, const std::optional<Error>& err) {
    std::vector<logx::Attr> attrs = {
        {"bytes_up", up},
        {"bytes_down", down},
        {"dur_ms", duration_cast<milliseconds>(steady_clock::now() - start).count()},
        {"reason", reason}};
    if (auto at = seen.get()) attrs.emplace_back("down_idle_ms", duration_cast<milliseconds>(steady_clock::now() - *at).count());
    if (err) attrs.emplace_back("err", *err);
    log.Log(logx::Level::Info, "bridge.tcp_close", attrs);
  };
  if (gateway.empty()) {
    logClose(0, 0, "no_gateway", std::nullopt);
    war3->Close();
    return;
  }
  auto dialed = dialGateway(ctx, gateway, cfg_.Token, connID, cfg_.DialAttempts, cfg_.DialTimeout, log);
  if (!dialed) {
    logClose(0, 0, "gateway_unreachable", dialed.error());
    // A dial cut short by shutdown is not reported as unreachable.
    if (!ctx.Done()) notify({"unreachable", 0, dialed.error()});
    war3->Close();
    return;
  }
  auto gwConn = std::move(dialed->conn);
  // A completed handshake with a non-OK status byte is a refusal; the status goes into both the
  // log reason and the Problem.
  if (dialed->status != gw::StatusOK) {
    gwConn->Close();
    logClose(0, 0, "gateway_" + gw::String(dialed->status), std::nullopt);
    notify({"refused", dialed->status, std::nullopt});
    war3->Close();
    return;
  }
  if (cfg_.Connected) cfg_.Connected();
  (void)war3->SetNoDelay(true);
  (void)gwConn->SetNoDelay(true);
  // Stopping the bridge closes both sides, which ends the copying within one read.
  OnCancel closeOnStop(ctx, [war3, g = gwConn.get()] {
    war3->Close();
    g->Close();
  });

  gameConn gc{*war3, *gwConn, cfg_.RTT, log};
  // New lets any positive RTTCheck through, so values below 1 ms fall back to 3 s here.
  gc.every = cfg_.RTTCheck < milliseconds(1) ? seconds(3) : cfg_.RTTCheck;
  std::optional<frameStats> upStats, downStats;
  // down always feeds lastSeen for the idle time in the close log; the debug level adds
  // per-direction frame counts.
  Observer up, down = [&](std::string_view b) { seen.write(b); };
  if (log.Enabled(logx::Level::Debug)) {
    upStats.emplace();
    downStats.emplace();
    up = [&](std::string_view b) { upStats->write(b); };
    down = [&](std::string_view b) {
      downStats->write(b);
      seen.write(b);
    };
  }
  auto piped = pipeGame(gc, up, down);
  // Whatever ended the pipe, a stopped bridge reports shutdown without an error.
  if (ctx.Done()) {
    piped.reason = "shutdown";
    piped.err.reset();
  }
  if (upStats) {
    log.Debug("bridge.w3gs_frame", {{"dir", "up"}, {"types", upStats->summary()}, {"frames", upStats->frames()}});
    log.Debug("bridge.w3gs_frame", {{"dir", "down"}, {"types", downStats->summary()}, {"frames", downStats->frames()}});
  }
  logClose(piped.up, piped.down, piped.reason, piped.err);
  // Only a failure on the gateway side counts as a lost connection; a gateway that closed cleanly
  // is not reported.
  if (piped.reason == "gateway_error") notify({"lost", 0, piped.err});
  war3->Close();
}

}  // namespace kyt::bridge
