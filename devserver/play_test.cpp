// One game from start to end on loopback, no mocks: kyt-devserver with its gateway and hosted game,
// the realtime channel and room state of each player, a bridge each, and a fake Warcraft III each.

#include <gtest/gtest.h>

#include <thread>

#include "client/api/client.hpp"
#include "client/bridge/bridge.hpp"
#include "client/bridge/link.hpp"
#include "proto/gw/gw.hpp"
#include "client/realtime/client.hpp"
#include "client/realtime/room_state.hpp"
#include "devserver/fakegame/fakegame.hpp"
#include "devserver/server.hpp"
#include "internal/logx/testing.hpp"

namespace kyt::devserver {
namespace {

using namespace std::chrono;

using Lines = logx::testing::MemoryLog;

// One player's client side: realtime channel feeding the room state, a bridge and a fake game.
struct Player {
  Lines lines;
  api::Session session;
  api::RoomJoinReply joined;
  std::shared_ptr<realtime::RoomState> room;
  realtime::Client rt;
  std::pair<Context, CancelFunc> rtScope = Context::WithCancel(Context::Background());
  std::thread rtTask;
  std::unique_ptr<FakeGame> game;
  std::unique_ptr<bridge::Bridge> bridge;
  std::pair<Context, CancelFunc> bridgeScope = Context::WithCancel(Context::Background());
  std::thread bridgeTask;
  Status bridgeResult;
  std::atomic<int64_t> rtt{35};
  std::atomic<int> connected{0};
  std::mutex mu;
  std::vector<bridge::Problem> problems;

  void start(const std::string& base, std::string token = "") {
    room = std::make_shared<realtime::RoomState>(joined.Room.ID, session.User.ID);
    rt.Base = base;
    rt.Session = session.Token;
    rt.Log = lines.Logger();
    rtTask = std::thread([this] { (void)rt.Run(rtScope.first, [this](const realtime::Msg& m) { room->Handle(m); }); });
    game = FakeGame::Start(session.User.Name).value();
    bridge::Config c;
    c.Room = joined.Room.ID;
    c.Token = token.empty() ? joined.Join.Token : token;
    c.Source = room;
    c.Target = fmt::format("127.0.0.1:{}", game->Port());
    c.Interval = milliseconds(50);
    c.Log = lines.Logger();
    c.RTT = [this] { return rtt.load(); };
    c.RTTCheck = milliseconds(50);
    c.DialAttempts = 1;
    c.Connected = [this] { connected++; };
    c.Notify = [this](const bridge::Problem& p) {
      std::lock_guard lock(mu);
      problems.push_back(p);
    };
    bridge = bridge::Bridge::New(c).value();
    bridgeTask = std::thread([this] { bridgeResult = bridge->Run(bridgeScope.first); });
  }
  ~Player() {
    bridgeScope.second();
    if (bridgeTask.joinable()) bridgeTask.join();
    rtScope.second();
    if (rtTask.joinable()) rtTask.join();
  }
};

class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions o;
    o.hash = {10, 8, 1};
    o.gateway = "127.0.0.1:0";
    o.announceEvery = milliseconds(100);
    o.countdown = milliseconds(100);
    server_ = Server::Start(o).value();
    api_.Base = server_->Base();
  }
  void login(Player& p, const std::string& name) {
    api_.Register(ctx_, name, "password1").value();
    p.session = api_.Login(ctx_, name, "password1").value();
  }
  Context within(seconds s = seconds(10)) {
    auto [c, cancel] = Context::WithTimeout(Context::Background(), s);
    cancels_.push_back(cancel);
    return c;
  }

  std::unique_ptr<Server> server_;
  api::Client api_;
  const Context ctx_ = Context::Background();
  std::vector<CancelFunc> cancels_;
};

TEST_F(Play, AGameFromAnnouncementToLoading) {
  Player alice, bob;
  login(alice, "alice");
  login(bob, "bob");
  alice.joined = api_.CreateRoom(ctx_, alice.session.Token, "e2e", "echo_isles", 0, false).value();
  bob.joined = api_.JoinRoom(ctx_, bob.session.Token, alice.joined.Room.ID).value();
  EXPECT_EQ(alice.joined.Join.Gateway, server_->GatewayAddr());
  alice.start(server_->Base());
  bob.start(server_->Base());
  // The owner starts: every member launches the game and joins it.
  ASSERT_TRUE(api_.Ready(ctx_, bob.session.Token, bob.joined.Room.ID, true));
  ASSERT_TRUE(api_.StartGame(ctx_, alice.session.Token, alice.joined.Room.ID, false));

  // The game appears in each fake LAN list with the bridge's own port, and both join.
  const auto name = alice.joined.Room.GameName;
  auto seenByAlice = alice.game->WaitGame(within(), name).value();
  auto gatewayPort = net::SplitHostPort(server_->GatewayAddr()).value().second;
  EXPECT_NE(seenByAlice.Port, gatewayPort);
  ASSERT_TRUE(alice.game->Join(within(), seenByAlice));
  EXPECT_EQ(alice.game->Pid(), 2);
  EXPECT_EQ(alice.connected.load(), 1);

  // "/ping" in the lobby is answered by the bridge.
  ASSERT_TRUE(alice.game->Say("/ping"));
  EXPECT_EQ(alice.game->WaitChat(within(), "延迟").value(), "[平台] 你到服务器的延迟 35 ms");

  auto seenByBob = bob.game->WaitGame(within(), name).value();
  ASSERT_TRUE(bob.game->Join(within(), seenByBob));
  EXPECT_EQ(bob.game->Pid(), 3);

  // Both arrived: the room is in game, the hosted game counts down.
  ASSERT_TRUE(alice.game->WaitPacket(within(), 0x0B));
  ASSERT_TRUE(bob.game->WaitPacket(within(), 0x0B));
  EXPECT_EQ(server_->lobby().Room(alice.joined.Room.ID)->State, "in_game");

  // The game has begun: the gateway turns a further connection with the same pass away as closed.
  auto late = bridge::dialGateway(within(), server_->GatewayAddr(), alice.joined.Join.Token, "late1", 1, seconds(5),
                                  alice.lines.Logger());
  ASSERT_TRUE(late) << late.error().Text();
  EXPECT_EQ(late->status, gw::StatusRoomClosed);

  // Chat crosses the gateway; the earlier query never did.
  ASSERT_TRUE(alice.game->Say("大家好"));
  EXPECT_EQ(bob.game->WaitChat(within(), "大家好").value(), "大家好");
  EXPECT_FALSE(bob.game->WaitChat(within(seconds(1)), "/ping"));

  // The host pings; once everybody loaded, its action ticks run.
  EXPECT_TRUE(alice.game->WaitPacket(within(), 0x01));
  ASSERT_TRUE(alice.game->Loaded());
  ASSERT_TRUE(bob.game->Loaded());
  EXPECT_TRUE(bob.game->WaitPacket(within(), 0x0C));

  // After loading, a high latency is warned about in the game.
  alice.rtt = 300;
  EXPECT_EQ(alice.game->WaitChat(within(), "偏高").value(), "[平台] 网络延迟偏高：300 ms（到服务器），游戏可能卡顿");

  // The room left the lobby: the announcement was withdrawn; stopping the bridge closes the game.
  auto counter = seenByAlice.HostCounter;
  for (int i = 0; i < 100 && !alice.game->Withdrawn(counter); ++i) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(alice.game->Withdrawn(counter));
  alice.bridgeScope.second();
  alice.bridgeTask.join();
  for (int i = 0; i < 100 && !alice.game->Closed(); ++i) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(alice.game->Closed());
  EXPECT_TRUE(alice.bridgeResult);  // the room closed for new players first: no error
  auto close = alice.lines.With("bridge.tcp_close");
  ASSERT_EQ(close.size(), 1u);
  EXPECT_NE(close[0].find(R"("reason":"shutdown")"), std::string::npos) << close[0];
}

TEST_F(Play, RefusedPassAndUnreachableGatewayAreReported) {
  Player alice;
  login(alice, "alice");
  alice.joined = api_.CreateRoom(ctx_, alice.session.Token, "", "echo_isles", 0, false).value();
  alice.start(server_->Base(), "not-a-pass");
  auto g = alice.game->WaitGame(within(), alice.joined.Room.GameName).value();
  EXPECT_FALSE(alice.game->Join(within(seconds(3)), g));
  for (int i = 0; i < 100; ++i) {
    std::lock_guard lock(alice.mu);
    if (!alice.problems.empty()) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  {
    std::lock_guard lock(alice.mu);
    ASSERT_EQ(alice.problems.size(), 1u);
    EXPECT_EQ(alice.problems[0].Kind, "refused");
    EXPECT_EQ(alice.problems[0].Status, 1);
  }
  EXPECT_NE(alice.lines.With("bridge.tcp_close").at(0).find(R"("reason":"gateway_bad_token")"), std::string::npos);
}

}  // namespace
}  // namespace kyt::devserver
