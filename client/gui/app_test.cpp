// App as the page uses it, against a real kyt-devserver on loopback (with its relay gateway and
// hosted games) and a fake Warcraft III for the play.
#include "client/gui/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "client/launcher/install.hpp"
#include "client/launcher/settings.hpp"
#include "devserver/fakegame/fakegame.hpp"
#include "devserver/server.hpp"
#include "internal/base/atomic_file.hpp"
#include "internal/base/env.hpp"
#include "internal/base/file.hpp"
#include "internal/base/path.hpp"
#include "internal/base/testing/temp_dir.hpp"
#include "internal/logx/testing.hpp"

namespace kyt::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the page would see: every event in order.
class Page {
 public:
  // Records every event under the lock and wakes all waiters. The lambda captures `this`, so the
  // Page must outlive the App that emits into it.
  Emit emitter() {
    return [this](std::string_view event, const json::OJson& payload) {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(event), payload);
      cv_.notify_all();
    };
  }
  // Waits (at most 20 s: sanitizer builds are slow) for an event `name` whose payload satisfies `pred`; its payload.
  std::optional<json::OJson> Wait(const std::string& name, std::function<bool(const json::OJson&)> pred = {}) {
    std::unique_lock lock(mu_);
    std::optional<json::OJson> found;
    cv_.wait_for(lock, seconds(20), [&] {
      for (const auto& [e, p] : events_) {
        if (e == name && (!pred || pred(p))) {
          found = p;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Waits for a notice containing `part`; its level and text.
  std::optional<Notice> WaitNotice(const std::string& part) {
    // Matches on a substring of the notice text.
    auto p = Wait("notice", [&](const json::OJson& n) {
      return n["text"].get<std::string>().find(part) != std::string::npos;
    });
    if (!p) {
      // What the page did see, for the failure message.
      std::lock_guard lock(mu_);
      // Each seen event is dumped, cut to 300 characters, to make the failure readable.
      for (const auto& [e, data] : events_) ADD_FAILURE() << "seen: " << e << " " << json::Dump(data).substr(0, 300);
      return std::nullopt;
    }
    return Notice{(*p)["level"].get<std::string>(), (*p)["text"].get<std::string>()};
  }
  std::vector<std::string> Notices() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [e, p] : events_) {
      if (e == "notice") out.push_back(p["text"].get<std::string>());
    }
    return out;
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [e, p] : events_) out.push_back(e);
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json::OJson>> events_;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer({}); }
  // Starts a dev server whose gateway binds port 0 on loopback. Short announce and countdown
  // intervals keep the tests fast, and `adjust` may change any option first. KYT_SERVER points
  // entries() at this server, and KYT_HOME keeps the session and settings files in the temporary
  // folder.
  void startServer(std::function<void(devserver::ServerOptions&)> adjust) {
    devserver::ServerOptions o;
    o.hash = {10, 8, 1};
    o.gateway = "127.0.0.1:0";
    o.announceEvery = milliseconds(100);
    o.countdown = milliseconds(100);
    o.routeHosts = {};
    if (adjust) adjust(o);
    server_ = devserver::Server::Start(o).value();
    Setenv("KYT_SERVER", server_->Base());
    Setenv("KYT_HOME", PathUtf8(home_.Path()));
    api_.Base = server_->Base();
  }
  void TearDown() override {
    // Apps are destroyed first, so their shutdown still reaches the running server; server_ goes
    // later with the fixture.
    apps_.clear();
    Setenv("KYT_SERVER", std::nullopt);
    Setenv("KYT_HOME", std::nullopt);
  }

  // Members are destroyed in reverse order, so the App goes before the page and log it writes to.
  struct Client {
    logx::testing::MemoryLog log;
    Page page;
    std::unique_ptr<App> app;
  };
  // Every App shares the same KYT_HOME, so a later start sees the session file an earlier one
  // saved.
  Client& start(launcher::System sys = {}) {
    auto c = std::make_unique<Client>();
    c->app = std::make_unique<App>(c->log.Logger(), std::move(sys));
    c->app->startup(Context::Background(), c->page.emitter());
    apps_.push_back(std::move(c));
    return *apps_.back();
  }
  // Registers through the App and waits until the realtime channel is up (a user sees the lobby
  // before anything else).
  static Me enter(Client& c, const std::string& name) {
    auto me = c.app->Register(name, "password1");
    EXPECT_TRUE(me) << ErrText(me);
    EXPECT_TRUE(c.page.Wait("conn", [](const json::OJson& conn) { return conn["online"] == true; }));
    return me.value_or(Me{});
  }
  // A second player straight through the API.
  api::Session other(const std::string& name) {
    (void)api_.Register(ctx_, name, "password1");
    return api_.Login(ctx_, name, "password1").value();
  }
  static bool isRoomList(const json::OJson& rooms, std::function<bool(const std::vector<api::Room>&)> pred) {
    std::vector<api::Room> list;
    // The emitted payload is round-tripped through text to get a Json that FromJson accepts.
    if (!json::FromJson(json::Json::parse(rooms.dump()), list)) return false;
    return pred(list);
  }

  testing::TempDir home_{"kyt-app"};
  std::unique_ptr<devserver::Server> server_;
  api::Client api_;
  const Context ctx_ = Context::Background();
  std::vector<std::unique_ptr<Client>> apps_;
};

TEST_F(AppTest, RegisterLoginAndRestoreTheSession) {
  auto& first = start();
  EXPECT_FALSE(first.app->Who().LoggedIn);
  // A one-character name is refused before anything else.
  EXPECT_EQ(ErrText(first.app->Register("x", "password1")), "用户名要 2–15 个字符，只能用中英文、数字、下划线和减号");
  // Surrounding spaces are trimmed, so the user is "alice".
  auto me = first.app->Register("  alice ", "password1");
  ASSERT_TRUE(me) << me.error().Text();
  EXPECT_TRUE(me->LoggedIn);
  EXPECT_EQ(me->UserName, "alice");
  EXPECT_EQ(me->Server, server_->Base());
  EXPECT_EQ(ErrText(first.app->Register("alice", "password1")), "这个用户名已经被注册了");
  // Index 1 because entry 0 is the failure for the one-character name.
  EXPECT_THAT(first.log.With("gui.register_fail")[1], HasSubstr(R"("name":"alice","reason":"name_taken")"));

  // The lobby arrives over the realtime channel.
  ASSERT_TRUE(first.page.Wait("conn", [](const json::OJson& c) { return c["online"] == true; }));
  ASSERT_TRUE(first.page.Wait("users", [](const json::OJson& u) { return u.size() == 1 && u[0]["name"] == "alice"; }));
  EXPECT_TRUE(first.app->Conn().Online);
  EXPECT_EQ(first.app->Online(), 1);

  // Another start of the client is logged in as the same user without asking.
  auto& second = start();
  // The second App finds the session the first one saved and is logged in at start-up.
  auto again = second.app->Who();
  EXPECT_TRUE(again.LoggedIn);
  EXPECT_EQ(again.UserID, me->UserID);

  // Logout ends the session here and on the server.
  second.app->Logout();
  EXPECT_FALSE(second.app->Who().LoggedIn);
  // Logout removed the session file, so the third App starts logged out.
  EXPECT_FALSE(fs::exists(home_ / "session.json"));
  auto& third = start();
  EXPECT_FALSE(third.app->Who().LoggedIn);

  EXPECT_EQ(ErrText(third.app->Login(" alice ", "wrong-password")), "用户名或密码不对");
  // The failure log keeps the name as typed, while the success log below shows the name the server
  // returned.
  EXPECT_THAT(third.log.With("gui.login_fail")[0], HasSubstr(R"("name":" alice ","reason":"bad_credentials")"));
  ASSERT_TRUE(third.app->Login(" alice ", "password1"));
  EXPECT_THAT(third.log.With("gui.login")[0], HasSubstr(R"("name":"alice")"));
}

TEST_F(AppTest, StartUpChecksTheSavedSession) {
  auto alice = other("alice");
  session::Saved s{server_->Base(), alice.Token, alice.ExpiresAt, alice.User.ID, "alice"};

  // Refused by the server: deleted, and the user sees the login page.
  auto bad = s;
  // The server refuses this token at start-up, so the file is deleted.
  bad.Token = "not-a-token";
  ASSERT_TRUE(session::Save(bad));
  auto& refused = start();
  EXPECT_FALSE(refused.app->Who().LoggedIn);
  EXPECT_FALSE(fs::exists(home_ / "session.json"));
  EXPECT_THAT(refused.log.With("gui.session_invalid")[0], HasSubstr(R"("reason":"unauthorized")"));

  // Expired: ignored and left in place.
  auto expired = s;
  // Expired one second ago: it is not used and not checked, so the file stays.
  expired.ExpiresAt = Now() - seconds(1);
  ASSERT_TRUE(session::Save(expired));
  EXPECT_FALSE(start().app->Who().LoggedIn);
  EXPECT_TRUE(fs::exists(home_ / "session.json"));

  // A stale lobby room is left at start-up.
  auto room = api_.CreateRoom(ctx_, alice.Token, "old", "echo_isles", 0, false).value();
  ASSERT_TRUE(session::Save(s));
  auto& restored = start();
  EXPECT_TRUE(restored.app->Who().LoggedIn);
  EXPECT_THAT(restored.log.With("gui.room_leave")[0],
              HasSubstr(R"("room":")" + room.Room.ID + R"(","player":)" + std::to_string(alice.User.ID) +
                        R"(,"reason":"stale")"));
  // Passes when the room is gone or alice is no longer a member of it.
  EXPECT_FALSE(server_->lobby().Room(room.Room.ID).has_value() &&
               server_->lobby().Room(room.Room.ID)->Member(alice.User.ID).has_value());

  // No answer at all: the session stays in use.
  Setenv("KYT_SERVER", "http://127.0.0.1:1");
  auto& offline = start();
  EXPECT_TRUE(offline.app->Who().LoggedIn);
  EXPECT_TRUE(fs::exists(home_ / "session.json"));
  EXPECT_EQ(offline.log.With("gui.session_check_fail").size(), 1u);
}

TEST_F(AppTest, WhoWaitsForStartUp) {
  logx::testing::MemoryLog log;
  App app(log.Logger(), {});
  std::atomic<bool> answered{false};
  std::thread page([&] {
    (void)app.Who();
    answered = true;
  });
  // Gives the thread time to reach Who; it must still be blocked because startup has not run yet.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(answered.load());
  Page events;
  app.startup(Context::Background(), events.emitter());
  page.join();
  EXPECT_TRUE(answered.load());
}

TEST_F(AppTest, RoomCommandsAndTheirErrors) {
  auto bob = other("bob");
  auto& alice = start();
  enter(alice, "alice");

  auto maps = alice.app->Maps();
  ASSERT_TRUE(maps);
  EXPECT_FALSE(maps->empty());
  // The title's surrounding spaces are trimmed.
  auto room = alice.app->CreateRoom("  周末局  ", "echo_isles", 0, false);
  ASSERT_TRUE(room) << room.error().Text();
  EXPECT_EQ(room->Title, "周末局");
  EXPECT_EQ(alice.app->Play().RoomID, room->ID);
  ASSERT_TRUE(alice.page.Wait("play", [&](const json::OJson& p) { return p["room_id"] == room->ID; }));
  // While already in a room, a second create is refused.
  EXPECT_EQ(ErrText(alice.app->CreateRoom("again", "echo_isles", 0, false)), "你已经在一个房间里了");
  EXPECT_EQ(ErrText(alice.app->CreateRoom("x", "no_such_map", 0, false)), "服务器上没有这张地图");

  // Bob joins through the API; alice hears it through the member_joined room event.
  ASSERT_TRUE(api_.JoinRoom(ctx_, bob.Token, room->ID));
  ASSERT_TRUE(alice.page.WaitNotice("bob 加入了房间"));
  ASSERT_TRUE(api_.SetColor(ctx_, bob.Token, room->ID, "blue"));
  EXPECT_EQ(ErrText(alice.app->SetColor(room->ID, "blue")), "这个颜色刚被别人选了");
  EXPECT_EQ(ErrText(alice.app->SetColor(room->ID, "black")), "颜色不对");
  EXPECT_TRUE(alice.app->SetColor(room->ID, "red"));
  EXPECT_TRUE(alice.app->SetRace(room->ID, "orc"));
  EXPECT_EQ(ErrText(alice.app->SetRace(room->ID, "naga")), "种族不对");
  EXPECT_EQ(ErrText(alice.app->Seat(room->ID, 9, 0)), "没有这个座位");
  EXPECT_EQ(ErrText(alice.app->SetComputer(room->ID, 1, 0, "godlike", "orc")), "电脑难度不对");
  // Bob is not ready yet, so the start is refused with reason not_ready.
  EXPECT_EQ(ErrText(alice.app->StartGame(room->ID, false)), "还有人没准备");
  EXPECT_THAT(alice.log.With("gui.room_start_fail")[0], HasSubstr(R"("force":false,"reason":"not_ready")"));

  // The owner hears when everybody is ready.
  ASSERT_TRUE(api_.Ready(ctx_, bob.Token, room->ID, true));
  ASSERT_TRUE(alice.page.WaitNotice("所有人都准备好了，可以开始游戏"));

  // Ownership moves; the old owner may no longer command.
  EXPECT_TRUE(alice.app->TransferOwner(room->ID, bob.User.ID));
  // After the transfer alice is no longer owner, so the kick is refused.
  EXPECT_EQ(ErrText(alice.app->Kick(room->ID, bob.User.ID)), "只有房主能这样做");
  EXPECT_THAT(alice.log.With("gui.room_color")[0], HasSubstr(R"("color":"red")"));

  // The rooms event carries the room as it is now.
  ASSERT_TRUE(alice.page.Wait("rooms", [&](const json::OJson& rooms) {
    return isRoomList(rooms, [&](const std::vector<api::Room>& list) {
      return list.size() == 1 && list[0].Owner == bob.User.ID;
    });
  }));

  ASSERT_TRUE(alice.app->LeaveRoom());
  EXPECT_EQ(alice.app->Play().RoomID, "");
  EXPECT_THAT(alice.log.With("gui.room_leave")[0], HasSubstr(R"("reason":"button")"));
  // Not in a room any more on the server: leaving again is still fine.
  EXPECT_TRUE(alice.app->LeaveRoom());
  EXPECT_EQ(ErrText(alice.app->JoinRoom("R999")), "房间已经解散了");
  // Leaving with "left" must not produce a room-closed notice.
  for (const auto& n : alice.page.Notices()) EXPECT_EQ(n.find("已经关闭"), std::string::npos) << n;
}

TEST_F(AppTest, ChatAvatarsAndStatistics) {
  auto& alice = start();
  auto me = enter(alice, "alice");
  ASSERT_TRUE(alice.app->ChatSend("lobby", "大家好"));
  // The sent message comes back over the realtime channel as a chat event.
  auto chat = alice.page.Wait("chat");
  ASSERT_TRUE(chat);
  EXPECT_EQ((*chat)["text"], "大家好");
  auto history = alice.app->ChatHistory("lobby", 0);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->back().Text, "大家好");
  // Blank text is refused by the server with chat_empty.
  EXPECT_EQ(ErrText(alice.app->ChatSend("lobby", "   ")), "说点什么吧");
  EXPECT_THAT(alice.log.With("gui.chat_send_fail")[0], HasSubstr(R"("reason":"chat_empty")"));

  auto avatars = alice.app->Avatars();
  ASSERT_TRUE(avatars);
  EXPECT_FALSE(avatars->List.empty());
  EXPECT_EQ(ErrText(alice.app->SetAvatar("no-such-avatar")), "没有这个头像");
  EXPECT_TRUE(alice.app->Stats());
  EXPECT_EQ(alice.app->UserStats(me.UserID).value().User.ID, me.UserID);
  EXPECT_EQ(ErrText(alice.app->UserStats(987654)), "没有这个玩家");
}

TEST_F(AppTest, ClosingTheWindowLeavesTheRoom) {
  auto& alice = start();
  enter(alice, "alice");
  auto room = alice.app->CreateRoom("", "echo_isles", 0, false).value();
  auto t0 = steady_clock::now();
  // Shutting down while in a room must leave it, logged with reason quit, within 5 s.
  alice.app->shutdown();
  EXPECT_LT(steady_clock::now() - t0, seconds(5));
  EXPECT_THAT(alice.log.With("gui.room_leave")[0], HasSubstr(R"("reason":"quit")"));
  EXPECT_FALSE(server_->lobby().Room(room.ID).has_value() && server_->lobby().Room(room.ID)->State != "closed");
  EXPECT_EQ(alice.log.With("gui.stop").size(), 1u);

  // Outside a room nothing is sent.
  auto& bob = start();
  ASSERT_TRUE(bob.app->Register("bob", "password1"));
  bob.app->shutdown();
  // Bob never joined a room, so shutdown sends no leave.
  EXPECT_TRUE(bob.log.With("gui.room_leave").empty());
}

TEST_F(AppTest, AGameThroughTheBridge) {
  auto game = devserver::FakeGame::Start("alice").value();
  launcher::System sys;
  // The fake game's port becomes the bridge's target, which startPlay logs as launcher.war3_port.
  sys.GamePort = [&] { return static_cast<int>(game->Port()); };
  auto& alice = start(sys);
  enter(alice, "alice");
  auto room = alice.app->CreateRoom("solo", "echo_isles", 0, false).value();
  EXPECT_THAT(alice.log.With("launcher.war3_port")[0], HasSubstr(fmt::format(R"("port":{})", game->Port())));

  ASSERT_TRUE(alice.app->StartGame(room.ID, false));
  // On failure the play-end and announce-stop logs are printed to show why the start did not
  // arrive.
  ASSERT_TRUE(alice.page.WaitNotice("游戏开始了，正在载入")) << ::testing::PrintToString(alice.log.With("gui.play_end"))
                                                          << ::testing::PrintToString(alice.log.With("bridge.announce_stop"));
  // No installation here: the user is told how to join by hand.
  auto manual = alice.page.WaitNotice("请打开魔兽 → 局域网，加入 " + room.GameName);
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->Level, "warn");
  EXPECT_TRUE(manual->Text.starts_with("没找到魔兽争霸 1.27（可以在「设置」里指定）。"));
  EXPECT_EQ(alice.app->Play().War3, "manual");

  // The game appears in the LAN list; joining it goes through the bridge and the gateway.
  auto seen = game->WaitGame(Context::WithTimeout(ctx_, seconds(10)).first, room.GameName);
  ASSERT_TRUE(seen) << seen.error().Text();
  ASSERT_TRUE(game->Join(Context::WithTimeout(ctx_, seconds(10)).first, *seen));
  ASSERT_TRUE(game->Say("/ping"));
  EXPECT_TRUE(game->WaitChat(Context::WithTimeout(ctx_, seconds(10)).first, "[平台]"));
  ASSERT_TRUE(game->WaitPacket(Context::WithTimeout(ctx_, seconds(10)).first, 0x0B));
  // Once the fake game is in, the server reports the room as in game.
  EXPECT_EQ(server_->lobby().Room(room.ID)->State, "in_game");

  // The game ends for this player: the play ends with it.
  game.reset();
  ASSERT_TRUE(alice.page.WaitNotice("这一局结束了"));
  EXPECT_EQ(alice.app->Play().RoomID, "");
  EXPECT_THAT(alice.log.With("gui.play_end")[0], HasSubstr(R"("reason":"in_game")"));
}

// Warcraft III already runs and has joined through the bridge when the game launches: nothing to
// start, the page shows "joined" without a notice.
TEST_F(AppTest, AGameAlreadyJoinedWhenItLaunches) {
  const fs::path war3 = home_ / "war3";
  fs::create_directories(war3);
  // A fixture Game.dll and a two-byte War3.exe make up the install; FileVersion reads the real
  // version from the DLL.
  fs::copy_file(fs::path(KYT_FIXTURE_DIR) / "1.27" / "Game.dll", war3 / "Game.dll");
  ASSERT_TRUE(WriteFileAtomic(war3 / "War3.exe", "MZ"));
  launcher::Settings settings;
  settings.War3Path = PathUtf8(war3);
  ASSERT_TRUE(launcher::SaveSettings(home_.Path(), settings));

  auto game = devserver::FakeGame::Start("alice").value();
  launcher::System sys;
  sys.GamePort = [&] { return static_cast<int>(game->Port()); };
  sys.FileVersion = launcher::peFileVersion;
  // A reported process ID makes the launch find the game already running.
  sys.Running = [] { return std::optional<uint32_t>(4242); };
  auto& alice = start(sys);
  enter(alice, "alice");
  auto room = alice.app->CreateRoom("", "echo_isles", 0, false).value();
  auto seen = game->WaitGame(Context::WithTimeout(ctx_, seconds(10)).first, room.GameName);
  ASSERT_TRUE(seen) << seen.error().Text();
  // The fake game joins before the start, so `joined` is already raised when the launch runs.
  ASSERT_TRUE(game->Join(Context::WithTimeout(ctx_, seconds(10)).first, *seen));

  ASSERT_TRUE(alice.app->StartGame(room.ID, false));
  ASSERT_TRUE(alice.page.Wait("play", [](const json::OJson& p) { return p["war3"] == "joined"; }));
  EXPECT_THAT(alice.log.With("launcher.war3_running")[0], HasSubstr(R"("pid":4242)"));
  for (const auto& n : alice.page.Notices()) EXPECT_EQ(n.find("魔兽已经开着"), std::string::npos) << n;
}

TEST_F(AppTest, StartTimeOutListsTheMissing) {
  // Apps on the old server are cleared before the server is replaced, which gives this test a 1 s
  // start window.
  apps_.clear();
  server_.reset();
  startServer([](devserver::ServerOptions& o) { o.lobby.startWindow = seconds(1); });
  auto bob = other("bob");
  auto& alice = start();
  auto me = enter(alice, "alice");
  auto room = alice.app->CreateRoom("", "echo_isles", 0, false).value();
  ASSERT_TRUE(api_.JoinRoom(ctx_, bob.Token, room.ID));
  ASSERT_TRUE(api_.Ready(ctx_, bob.Token, room.ID, true));
  ASSERT_TRUE(alice.app->StartGame(room.ID, false));
  auto n = alice.page.WaitNotice("有人没进魔兽大厅，开局取消。房主可以再开始，或强制开始");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Level, "warn");
  // Neither player has a game in the lobby, so both are listed as missing.
  EXPECT_THAT(alice.app->Play().Missing, ::testing::UnorderedElementsAre(me.UserID, bob.User.ID));

  ASSERT_TRUE(alice.app->StartGame(room.ID, true));
  EXPECT_TRUE(alice.app->Play().Missing.empty());
  // After the forced start the page sees `missing` as null.
  EXPECT_TRUE(alice.page.Wait("play", [](const json::OJson& p) { return p["missing"].is_null(); }));
}

TEST_F(AppTest, AKickedMemberIsTold) {
  auto owner = other("owner");
  auto room = api_.CreateRoom(ctx_, owner.Token, "", "echo_isles", 0, false).value();
  auto& bob = start();
  auto me = enter(bob, "bob");
  ASSERT_TRUE(bob.app->JoinRoom(room.Room.ID));
  // Kicked by the owner through the API, bob's play ends with reason kicked.
  ASSERT_TRUE(api_.Kick(ctx_, owner.Token, room.Room.ID, me.UserID));
  auto n = bob.page.WaitNotice("你被房主移出了房间 " + room.Room.ID);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Level, "warn");
  EXPECT_EQ(bob.app->Play().RoomID, "");
  // Rejoining is refused, and the message shown carries the code kicked.
  EXPECT_EQ(ErrText(bob.app->JoinRoom(room.Room.ID)), "出错了（kicked）");
}

TEST(Entries, FromTheEnvironment) {
  // Case 1: spaces and a trailing slash are cleaned, the ftp piece and the empty trailing piece
  // are dropped. Case 2: path, query and fragment are dropped. Case 3: no valid piece is left, so
  // the compiled-in defaults apply.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {" 10.0.0.5:8080/ , ftp://10.0.0.6:8080, ", {"http://10.0.0.5:8080"}},
      {"https://a.example/api?x=1#y", {"https://a.example"}},
      {"ftp://x", {"http://127.0.0.1:8080", "http://127.0.0.2:8080"}},
  };
  for (const auto& [env, want] : cases) {
    SCOPED_TRACE(env);
    Setenv("KYT_SERVER", env);
    EXPECT_EQ(entries(), want);
  }
  Setenv("KYT_SERVER", std::nullopt);
  // Only spaces and a slash clean down to nothing, which is reported as an empty address.
  EXPECT_EQ(ErrText(cleanServer("  / ")), "请填写服务器地址");
  EXPECT_TRUE(ErrText(cleanServer("ftp://h:1")).starts_with("服务器地址不对，例如 "));
}

TEST(Lobby, RoomOrder) {
  std::vector<api::Room> rooms(5);
  const std::pair<const char*, const char*> spec[] = {
      {"R9", "lobby"}, {"R10", "lobby"}, {"R3", "starting"}, {"R11", "in_game"}, {"X", "lobby"}};
  for (size_t i = 0; i < rooms.size(); ++i) rooms[i].ID = spec[i].first, rooms[i].State = spec[i].second;
  sortRooms(rooms);
  std::vector<std::string> ids;
  for (const auto& r : rooms) ids.push_back(r.ID);
  // Lobby rooms by number, high first, with X counting as 0; then the starting room; then in_game.
  EXPECT_THAT(ids, ElementsAre("R10", "R9", "X", "R3", "R11"));
  EXPECT_EQ(roomNumber("R12"), 12);
  EXPECT_EQ(roomNumber("12x"), 12);
  EXPECT_EQ(roomNumber("Rx"), 0);
}

TEST(UIError, KeepsTheFirst2000Bytes) {
  logx::testing::MemoryLog log;
  App app(log.Logger(), {});
  app.UIError(std::string(5000, 'e'));
  auto line = log.With("gui.ui_error").at(0);
  // A closing quote right after 2000 characters shows the logged text stops there, and no run of
  // 2001 remains.
  EXPECT_NE(line.find(std::string(2000, 'e') + "\""), std::string::npos);
  EXPECT_EQ(line.find(std::string(2001, 'e')), std::string::npos);
}

}  // namespace
}  // namespace kyt::gui
