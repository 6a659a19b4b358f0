/*
 * Tests the bridge end to end on loopback. A scripted Source feeds announcements, and Harness
 * listens where the game would for UDP datagrams and runs Bridge::Run on a thread. A test Gateway
 * stands in for the relay. Covered are defaults, viaHost, the port rewrite and withdrawal, sparse
 * failure logging with KeepLast expiry, relaying with the local ping answer, and how refusals and
 * unreachable gateways close the game connection.
 */
#include "client/bridge/bridge.hpp"

#include <gtest/gtest.h>

#include "client/bridge/packets.hpp"
#include "client/bridge/testing.hpp"
#include "proto/w3gs/w3gs.hpp"

namespace kyt::bridge {
namespace {

using namespace std::chrono;
using namespace testing;

// A source answering from a script: the n-th fetch gets script(n).
class Script : public Source {
 public:
  explicit Script(std::function<Result<Announce>(int)> f) : f_(std::move(f)) {}
  // The lock keeps fetch numbers in order when the bridge calls Fetch from more than one task.
  Result<Announce> Fetch(const Context&) override {
    std::lock_guard lock(mu_);
    return f_(n_++);
  }

 private:
  std::mutex mu_;
  std::function<Result<Announce>(int)> f_;
  int n_ = 0;
};

// The game name inside the game info must match the announcement's, or the bridge skips it as bad
// game info.
Announce good(const std::string& gateway, uint32_t counter = 7) {
  return {"Tavro 7", gameInfo("Tavro 7", counter, 6200), gateway};
}

// The game's side: the UDP port the bridge announces to, and a bridge run on a task.
struct Harness {
  // Target points at this socket, so every announcement and withdrawal the bridge sends arrives
  // here.
  std::unique_ptr<net::UdpSocket> lan = net::OpenUdp().value();
  Lines lines;
  Config cfg;
  std::unique_ptr<Bridge> bridge;
  std::pair<Context, CancelFunc> scope = Context::WithCancel(Context::Background());
  Status result;
  std::thread task;

  explicit Harness(std::function<Result<Announce>(int)> script) {
    cfg.Room = "R7";
    cfg.Token = "pass";
    cfg.Source = std::make_shared<Script>(std::move(script));
    cfg.Log = lines.Logger();
    cfg.Target = "127.0.0.1:" + std::to_string(lan->Port());
    cfg.Interval = milliseconds(10);
  }
  void start() {
    // New takes the Config by value, so changes to cfg after start() do not reach the bridge.
    bridge = Bridge::New(cfg).value();
    task = std::thread([this] { result = bridge->Run(scope.first); });
  }
  Status stop() {
    scope.second();
    return join();
  }
  Status join() {
    if (task.joinable()) task.join();
    return result;
  }
  // Waits up to `wait` for one datagram and returns nothing on timeout.
  std::optional<std::string> datagram(milliseconds wait = milliseconds(2000)) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), wait);
    auto d = lan->ReceiveFrom(ctx);
    if (!d) return std::nullopt;
    return d->data;
  }
};

TEST(Bridge, NewChecksAndDefaults) {
  Lines lines;
  Config c;
  c.Room = "R1";
  c.Source = std::make_shared<Script>([](int) { return Fail(ErrNoAnnouncement); });
  c.Log = lines.Logger();
  // Token is still empty, so New refuses the config.
  EXPECT_EQ(ErrText(Bridge::New(c)), "bridge: Room, Token, Source and Log are required");
  c.Token = "t";
  auto b = Bridge::New(c).value();
  EXPECT_EQ(b->config().Target, "127.0.0.1:6112");
  EXPECT_EQ(b->config().Interval, seconds(3));
  EXPECT_EQ(b->config().DialAttempts, 3);
  EXPECT_EQ(b->config().DialTimeout, seconds(5));
  EXPECT_EQ(b->config().KeepLast, seconds(15));
}

TEST(Bridge, ViaHost) {
  EXPECT_EQ(viaHost("10.0.0.1:6200", ""), "10.0.0.1:6200");
  EXPECT_EQ(viaHost("10.0.0.1:6200", "127.0.0.2"), "127.0.0.2:6200");
  EXPECT_EQ(viaHost("10.0.0.1:6200", "::1"), "[::1]:6200");
  EXPECT_EQ(viaHost("gateway-without-port", "127.0.0.2"), "gateway-without-port");
}

TEST(Bridge, AnnouncesWithItsOwnPortAndWithdrawsOnClose) {
  Harness h([](int n) -> Result<Announce> {
    // Five good fetches, then a wrapped room-closed error.
    if (n < 5) return good("127.0.0.1:1");
    return Fail("{} (room_closed)", ErrRoomClosed);  // wrapped: still the end of the room
  });
  h.start();
  auto first = w3gs::ParseGameInfo(h.datagram().value()).value();
  EXPECT_NE(first.Port, 6200);  // the bridge's own listener, not the host's port
  EXPECT_EQ(first.GameName, "Tavro 7");
  std::string last;
  while (auto d = h.datagram(milliseconds(500))) last = *d;
  EXPECT_EQ(last, w3gs::Decreate(7));
  EXPECT_TRUE(h.join());
  // The counter stays 7 across all five good fetches, so only the first is logged as an update.
  EXPECT_EQ(h.lines.With("bridge.announce_update").size(), 1u);
  EXPECT_NE(h.lines.With("bridge.announce_stop").at(0).find(R"("reason":"room_closed")"), std::string::npos);
}

TEST(Bridge, FailedFetchesAreLoggedSparinglyAndTheLastAnnouncementExpires) {
  Harness none([](int) { return Fail(ErrNoAnnouncement); });
  none.start();
  while (none.lines.With("bridge.announce_fail").size() < 3) std::this_thread::sleep_for(milliseconds(5));
  std::this_thread::sleep_for(milliseconds(50));
  none.stop();
  auto fails = none.lines.With("bridge.announce_fail");
  ASSERT_GE(fails.size(), 3u);
  EXPECT_NE(fails[0].find(R"("failures":1,)"), std::string::npos);
  EXPECT_NE(fails[1].find(R"("failures":10,)"), std::string::npos);
  EXPECT_NE(fails[2].find(R"("failures":20,)"), std::string::npos);
  // Nothing was ever held, so nothing was sent.
  EXPECT_FALSE(none.datagram(milliseconds(50)));

  // Good, then failing for longer than KeepLast, then good again.
  Harness h([](int n) -> Result<Announce> {
    // Fetch 0 succeeds, fetches 1 to 39 fail and later ones succeed, giving 39 failures before the
    // recovery.
    if (n == 0 || n >= 40) return good("127.0.0.1:1");
    return Fail("source: offline");
  });
  // At a 10 ms interval, a 150 ms KeepLast expires long before the 39 failures end, so exactly one
  // withdrawal is expected.
  h.cfg.KeepLast = milliseconds(150);
  h.start();
  int games = 0, decreates = 0;
  while (auto d = h.datagram(milliseconds(1000))) {
    // Datagrams with 0x33 as their second byte are counted as withdrawals, and any other as
    // announcements.
    if (static_cast<uint8_t>((*d)[1]) == 0x33) {
      decreates++;
      EXPECT_GT(games, 1);  // still sent while the fetches failed
    } else if (decreates == 1 && games > 0) {
      break;  // announced again after the recovery
    } else {
      games++;
    }
  }
  h.stop();
  EXPECT_EQ(decreates, 1);
  ASSERT_EQ(h.lines.With("bridge.announce_recovered").size(), 1u);
  EXPECT_NE(h.lines.With("bridge.announce_recovered")[0].find(R"("failures":39)"), std::string::npos);
}

TEST(Bridge, RelaysAGameConnectionAndAnswersPings) {
  std::mutex mu;
  std::string gatewaySaw;
  // The gateway answers status 0 only to the token the harness uses, and 1 otherwise.
  Gateway gw([](const Gateway::Hello& h) { return static_cast<uint8_t>(h.token == "pass" ? 0 : 1); },
             [&](net::Conn& c) {
               // The hosted game: a slot table for player 2, then whatever the player sends.
               (void)c.Write(Context::Background(), slotInfoJoin(2, 4));
               char buf[4096];
               while (auto n = c.Read(Context::Background(), buf)) {
                 std::lock_guard lock(mu);
                 gatewaySaw.append(buf, *n);
               }
             });
  std::atomic<int> connected{0};
  Harness live([&](int) { return good(gw.Addr()); });
  live.cfg.Connected = [&] { connected++; };
  live.cfg.RTT = [] { return int64_t{35}; };
  live.start();
  // The announced port is the bridge's listener, where the test connects as the game would.
  auto port = w3gs::ParseGameInfo(live.datagram().value()).value().Port;
  auto game = net::Dial(Context::Background(), "127.0.0.1:" + std::to_string(port), seconds(5)).value();
  char head[4];
  ASSERT_TRUE(game->ReadFull(Context::Background(), head));  // the slot table arrived
  // The third header byte gives the packet length; the 4 header bytes are already read.
  std::string rest(static_cast<uint8_t>(head[2]) - 4u, '\0');
  ASSERT_TRUE(game->ReadFull(Context::Background(), rest));
  // The ping chat is answered by the bridge and dropped. The 0x27 packet behind it in the same
  // write must still pass.
  ASSERT_TRUE(game->Write(Context::Background(), chatToHost("/ping") + packet(0x27, "tick")));
  // The 35 ms comes from cfg.RTT, and the answer uses the same 2 and 4 as the slot table the
  // gateway sent.
  std::string answer(chatFromHost(2, 4, false, "[平台] 你到服务器的延迟 35 ms").size(), '\0');
  ASSERT_TRUE(game->ReadFull(Context::Background(), answer));
  EXPECT_EQ(answer, chatFromHost(2, 4, false, "[平台] 你到服务器的延迟 35 ms"));
  // Polls for up to a second for the relayed bytes to reach the gateway.
  for (int i = 0; i < 100; ++i) {
    std::lock_guard lock(mu);
    if (!gatewaySaw.empty()) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(gatewaySaw, packet(0x27, "tick"));  // the query never reached the gateway
  }
  EXPECT_EQ(connected.load(), 1);
  ASSERT_EQ(gw.Hellos().size(), 1u);
  // The gateway saw one hello, carrying an 8-character connection ID.
  EXPECT_EQ(gw.Hellos()[0].connID.size(), 8u);

  // Stopping the bridge withdraws the game and closes the open connection.
  EXPECT_TRUE(Is(live.stop(), ErrCanceled));
  char b;
  // The read fails because the stop closed the bridge's side of the game connection.
  EXPECT_FALSE(game->Read(Context::Background(), std::span<char>(&b, 1)));
  auto close = live.lines.With("bridge.tcp_close");
  ASSERT_EQ(close.size(), 1u);
  // Cancelling the context turns the close reason into shutdown.
  EXPECT_NE(close[0].find(R"("reason":"shutdown")"), std::string::npos) << close[0];
}

// A gateway that refuses the connection, or one nobody listens on: the game's connection is closed
// at once and the problem is reported once, with the close reason in the log.
TEST(Bridge, GatewayProblemsAreReportedAndCloseTheGame) {
  struct Case {
    const char* name;
    std::optional<uint8_t> answer;  // none: nothing listens
    const char* kind;
    uint8_t status;
    const char* reason;
  };
  const Case cases[] = {
      {"bad pass", 1, "refused", 1, R"("reason":"gateway_bad_token")"},
      {"room closed", 2, "refused", 2, R"("reason":"gateway_room_closed")"},
      {"unavailable", 3, "refused", 3, R"("reason":"gateway_unavailable")"},
      {"unknown answer", 9, "refused", 9, R"("reason":"gateway_status_9")"},
      {"unreachable", std::nullopt, "unreachable", 0, R"("reason":"gateway_unreachable","err":)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Gateway> gw;
    std::string addr;
    if (c.answer) {
      // This gateway has no connection handler, only the fixed answer to the hello.
      gw.emplace([answer = *c.answer](const Gateway::Hello&) { return answer; }, nullptr);
      addr = gw->Addr();
    } else {
      // Listening and then closing leaves a port nobody listens on, so the dial fails.
      auto spare = net::Listen("127.0.0.1:0").value();
      addr = spare->Addr();
      spare->Close();
    }
    std::mutex mu;
    std::vector<Problem> problems;
    Harness h([&](int) { return good("127.0.0.1:9"); });
    // A fixed gateway takes precedence over the announced one.
    h.cfg.Gateway = addr;  // fixed in the configuration
    // A single attempt avoids the one-second pause between retries.
    h.cfg.DialAttempts = 1;
    h.cfg.Notify = [&](const Problem& p) {
      std::lock_guard lock(mu);
      problems.push_back(p);
    };
    h.start();
    auto port = w3gs::ParseGameInfo(h.datagram().value()).value().Port;
    auto game = net::Dial(Context::Background(), "127.0.0.1:" + std::to_string(port), seconds(5)).value();
    char b;
    EXPECT_FALSE(game->Read(Context::Background(), std::span<char>(&b, 1)));  // closed by the bridge
    h.stop();
    std::lock_guard lock(mu);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].Kind, c.kind);
    EXPECT_EQ(problems[0].Status, c.status);
    // Only the unreachable case carries an error; a refusal carries its status instead.
    EXPECT_EQ(problems[0].Err.has_value(), !c.answer);
    auto close = h.lines.With("bridge.tcp_close").at(0);
    EXPECT_NE(close.find(c.reason), std::string::npos) << close;
  }
}

}  // namespace
}  // namespace kyt::bridge
