/*
 * Tests Pinger by itself and Client against a scripted WebSocket server and against the dev
 * server. Seen gathers handler messages and log lines under one mutex and wakes waiters on each.
 * Running drives Client::Run on its own thread, and stop cancels and joins it. Tests wait on
 * conditions over what was seen rather than on fixed sleeps.
 */
#include "client/realtime/client.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "client/api/client.hpp"
#include "devserver/server.hpp"
#include "internal/net/testing/ws_server.hpp"

namespace kyt::realtime {
namespace {

using namespace std::chrono;
using net::testing::WsPeer;
using net::testing::WsServer;

// The handler's view and the log, collected for assertions.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Msg> msgs;
  std::vector<std::string> lines;

  // Each message is appended under mu and then notifies, so waiting predicates re-check after
  // every delivery.
  Handler handler() {
    return [this](const Msg& m) {
      std::lock_guard lock(mu);
      msgs.push_back(m);
      cv.notify_all();
    };
  }
  logx::Logger logger() {
    logx::Options o;
    o.NoFile = true;
    o.Level = logx::Level::Debug;
    // Debug level lets ws_rtt lines through too; NoFile keeps the log off disk.
    o.Writer = [this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
      cv.notify_all();
    };
    return logx::NewWith("gui", o).value();
  }
  // Waits until `pred` holds over what was seen (under the lock).
  bool waitFor(const std::function<bool()>& pred, milliseconds wait = milliseconds(10000)) {
    std::unique_lock lock(mu);
    // With a predicate, wait_for returns the predicate's final value, so a timeout yields false
    // and fails the ASSERT.
    return cv.wait_for(lock, wait, pred);
  }
  // Reads msgs without locking; callers hold mu or call it after the client has stopped.
  size_t count(const std::string& type) {
    return static_cast<size_t>(std::count_if(msgs.begin(), msgs.end(), [&](auto& m) { return m.Type == type; }));
  }
  std::vector<double> retries() {
    std::vector<double> out;
    for (const auto& l : lines) {
      // Each log line is JSON; the after_s values of retry events give the pauses in seconds.
      auto j = nlohmann::json::parse(l);
      if (j["event"] == "bridge.ws_retry") out.push_back(j["after_s"].get<double>());
    }
    return out;
  }
};

// Runs a client against `base` on a task of its own until the test ends it.
struct Running {
  Client client;
  std::pair<Context, CancelFunc> scope = Context::WithCancel(Context::Background());
  Status result;
  std::thread task;
  void start(const std::string& base, Seen& seen, std::string token = "tok") {
    client.Base = base;
    client.Session = std::move(token);
    client.Log = seen.logger();
    // result is written on the task thread and read only after join in stop.
    task = std::thread([this, h = seen.handler()] { result = client.Run(scope.first, h); });
  }
  Status stop() {
    scope.second();
    task.join();
    return result;
  }
};

// Walks Pinger through its rules with invented times from t0.
TEST(Pinger, OutstandingRuleAndAnswers) {
  Pinger p;
  SteadyTime t0{};
  EXPECT_EQ(p.Next(t0), 1);
  EXPECT_FALSE(p.Next(t0 + seconds(9)));
  EXPECT_FALSE(p.Answer(0, t0 + milliseconds(5)));  // an older number
  EXPECT_EQ(p.Answer(1, t0 + microseconds(300)), 1);  // under a millisecond counts as 1
  EXPECT_FALSE(p.Answer(1, t0 + milliseconds(5)));    // answered already
  EXPECT_EQ(p.Next(t0 + seconds(1)), 2);
  EXPECT_EQ(p.Next(t0 + seconds(11)), 3);  // unanswered for 10 s: replaced
  // Ping 2 was replaced by 3, so its pong no longer counts.
  EXPECT_FALSE(p.Answer(2, t0 + seconds(12)));
  EXPECT_EQ(p.Answer(3, t0 + seconds(11) + milliseconds(42)), 42);
}

TEST(RealtimeClient, BackoffDoublesUpToTheCapAndResetsAfterALongConnection) {
  std::atomic<int> conns{0};
  // Connection six sleeps 200 ms, longer than ResetAfter (100 ms); the others end at once.
  auto server = WsServer::Start({.script = [&](WsPeer&) {
    // Five short connections, then one that outlives the reset threshold, then short ones again.
    if (++conns == 6) std::this_thread::sleep_for(milliseconds(200));
  }});
  Seen seen;
  Running r;
  r.client.Backoff = milliseconds(10);
  r.client.MaxBackoff = milliseconds(150);
  r.client.ResetAfter = milliseconds(100);
  r.start(server->Base(), seen);
  ASSERT_TRUE(seen.waitFor([&] { return seen.retries().size() >= 7; }));
  EXPECT_TRUE(Is(r.stop(), ErrCanceled));
  auto got = seen.retries();
  // 10, 20, 40, 80 ms, then 160 capped to 150 ms; the long sixth connection resets to 10, then 20.
  std::vector<double> want = {0.01, 0.02, 0.04, 0.08, 0.15, 0.01, 0.02};
  ASSERT_GE(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "pause " << i;
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.msgs.at(0).Type, "connected");
  EXPECT_EQ(seen.msgs.at(1).Type, "disconnected");
  EXPECT_TRUE(seen.msgs.at(1).Err.has_value());
}

TEST(RealtimeClient, RefusedSessionEndsRunWithoutDisconnected) {
  auto server = WsServer::Start({.admit = [](const net::testing::ServerRequest& req) {
    // admit answers with an HTTP status: 101 accepts the upgrade only for "Bearer good", and "bad"
    // gets 401.
    return req.Get("Authorization") == "Bearer good" ? 101 : 401;
  }});
  Seen seen;
  Client c;
  // The trailing slash is stripped, as the request target below shows.
  c.Base = server->Base() + "/";
  c.Session = "bad";
  c.Log = seen.logger();
  auto st = c.Run(Context::Background(), seen.handler());
  EXPECT_TRUE(Is(st, ErrSessionRefused));
  EXPECT_EQ(ErrText(st), "realtime: session refused");
  EXPECT_TRUE(seen.msgs.empty());
  // Exactly one log line, the failure: no ws_open and no retry.
  ASSERT_EQ(seen.lines.size(), 1u);
  EXPECT_NE(seen.lines[0].find(R"("event":"bridge.ws_fail","reason":"unauthorized")"), std::string::npos);
  EXPECT_EQ(server->Requests().at(0).target, "/api/ws");
}

TEST(RealtimeClient, CancelDuringAPauseReturnsAtOnce) {
  auto server = WsServer::Start({});
  Seen seen;
  Running r;
  // An hour-long pause means Run is sleeping after the first disconnect, so stop must cut the
  // Sleep short.
  r.client.Backoff = hours(1);
  r.start(server->Base(), seen);
  ASSERT_TRUE(seen.waitFor([&] { return seen.count("disconnected") == 1; }));
  auto start = steady_clock::now();
  EXPECT_TRUE(Is(r.stop(), ErrCanceled));
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  EXPECT_EQ(seen.count("disconnected"), 1u);
}

TEST(RealtimeClient, HostileFramesAreSkippedOrEndTheConnection) {
  std::atomic<int> conns{0};
  auto server = WsServer::Start({.script = [&](WsPeer& p) {
    if (++conns == 1) {
      p.Send("not json");
      // Four frames fail to decode and are logged: text that is not JSON, binary bytes, deep
      // nesting, and "online" as a string. The fragmented frame is reassembled and delivered, and
      // the unknown type passes through.
      p.Send(std::string("\x00\x01\xff", 3), true);
      p.Send(std::string(100000, '[') + std::string(100000, ']'));
      p.Send(R"({"type":"stats","online":"many"})");
      p.SendFragmented(R"({"type":"stats","online":42})", 5);
      p.Send(R"({"type":"brand.new","seq":3})");
      // The over-limit frame ends this connection; the reconnect then receives "hello".
      p.Send(std::string((1 << 20) + 1, ' '));  // over the limit: the client hangs up
      p.Read();
      return;
    }
    p.Send(R"({"type":"hello","online":7})");
    p.Read();
  }});
  Seen seen;
  Running r;
  r.client.Backoff = milliseconds(10);
  r.start(server->Base(), seen);
  ASSERT_TRUE(seen.waitFor([&] { return seen.count("hello") == 1; }));
  r.stop();
  std::vector<std::string> types;
  for (const auto& m : seen.msgs) types.push_back(m.Type);
  EXPECT_EQ(types, (std::vector<std::string>{"connected", "stats", "brand.new", "disconnected", "connected", "hello"}));
  EXPECT_EQ(seen.msgs[1].Online, 42);
  EXPECT_EQ(seen.msgs[2].Seq, 3);
  int bad = 0;
  for (const auto& l : seen.lines) bad += l.find("bridge.ws_bad_message") != std::string::npos;
  EXPECT_EQ(bad, 4);
}

TEST(RealtimeClient, PongsMeasureTheRoundTrip) {
  auto server = WsServer::Start({.script = [&](WsPeer& p) {
    // The client's first ping is read to learn its number.
    auto ping = json::Decode<Msg>(p.Read().value_or("{}")).value_or(Msg{});
    p.Send(R"({"type":"pong","seq":0})");  // older than the ping: ignored
    // The 20 ms delay makes the measured trip at least 20 ms.
    std::this_thread::sleep_for(milliseconds(20));
    p.Send(fmt::format(R"({{"type":"pong","seq":{}}})", ping.Seq));
    p.Read();
  }});
  Seen seen;
  Running r;
  r.client.Backoff = hours(1);
  r.start(server->Base(), seen);
  ASSERT_TRUE(seen.waitFor([&] { return seen.count("rtt") == 1; }));
  int64_t rtt;
  {
    std::lock_guard lock(seen.mu);
    rtt = seen.msgs.back().RTTMs;
    // Pongs never reach the handler, only the "rtt" derived from them.
    EXPECT_EQ(seen.count("pong"), 0u);
  }
  EXPECT_GE(rtt, 20);
  EXPECT_EQ(r.client.RTT(), rtt);
  // Destroying the server drops the connection, after which RTT() must read 0.
  server.reset();  // the connection drops
  ASSERT_TRUE(seen.waitFor([&] { return seen.count("disconnected") == 1; }));
  EXPECT_EQ(r.client.RTT(), 0);
  r.stop();
}

TEST(RealtimeClient, AgainstTheDevServer) {
  devserver::ServerOptions o;
  o.hash = {10, 8, 1};
  auto server = devserver::Server::Start(o).value();
  api::Client api{.Base = server->Base()};
  auto ctx = Context::Background();
  api.Register(ctx, "实时玩家", "password1").value();
  auto session = api.Login(ctx, "实时玩家", "password1").value();
  Seen seen;
  Running live;
  // 50 ms pings so that an "rtt" arrives quickly after "hello".
  live.client.PingEvery = milliseconds(50);
  live.start(server->Base(), seen, session.Token);
  ASSERT_TRUE(seen.waitFor([&] { return seen.count("hello") == 1 && seen.count("rtt") >= 1; }));
  EXPECT_GE(live.client.RTT(), 1);
  live.stop();
}

}  // namespace
}  // namespace kyt::realtime
