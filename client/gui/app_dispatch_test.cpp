// The lobby mirror under realtime messages, fed straight into the dispatch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "client/gui/app.hpp"
#include "internal/base/env.hpp"
#include "internal/base/path.hpp"
#include "internal/base/testing/temp_dir.hpp"
#include "internal/logx/testing.hpp"

namespace kyt::gui {

// Reaches App's private state as its friend. LogIn stores a session for user `self` with a token
// valid for an hour and marks it logged in, without contacting a server. Dispatch feeds a message
// to the realtime handler on the calling thread.
struct AppProbe {
  static void LogIn(App& a, int64_t self) {
    std::lock_guard lock(a.mu_);
    a.saved_ = {"http://127.0.0.1:1", "t", Now() + std::chrono::hours(1), self, "me"};
    a.loggedIn_ = true;
  }
  static void Dispatch(App& a, const realtime::Msg& m) { a.onMsg(m); }
};

namespace {

using ::testing::ElementsAre;

api::Room room(const std::string& id, const std::string& state) {
  api::Room r;
  r.ID = id;
  r.State = state;
  return r;
}
api::User user(int64_t id, const std::string& name) { return {id, name, "", "tier1-orc"}; }
realtime::Msg msg(std::string type) {
  realtime::Msg m;
  m.Type = std::move(type);
  return m;
}
realtime::Msg roomEvent(const std::string& type, api::Room r) {
  auto m = msg("room.event");
  m.Event = realtime::Event{type, std::move(r), 0, "", {}};
  return m;
}

class Dispatch : public ::testing::Test {
 protected:
  // KYT_HOME points at a fresh temporary directory before the App exists, so any session files it
  // reads belong to this test. Each emitted event is recorded as its name, a space and its JSON
  // payload.
  void SetUp() override {
    Setenv("KYT_HOME", PathUtf8(home_.Path()));
    app_ = std::make_unique<App>(log_.Logger(), launcher::System{});
    app_->startup(Context::Background(), [this](std::string_view e, const json::OJson& p) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(e) + " " + json::Dump(p));
    });
    AppProbe::LogIn(*app_, 7);
  }
  void TearDown() override {
    // The App is destroyed before KYT_HOME is cleared, so its shutdown still sees the test's home.
    app_.reset();
    Setenv("KYT_HOME", std::nullopt);
  }
  void send(const realtime::Msg& m) { AppProbe::Dispatch(*app_, m); }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& r : app_->Rooms()) out.push_back(r.ID);
    return out;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

  testing::TempDir home_{"kyt-dispatch"};
  logx::testing::MemoryLog log_;
  std::unique_ptr<App> app_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

TEST_F(Dispatch, MirrorsTheLobby) {
  auto hello = msg("hello");
  hello.Online = 3;
  hello.Rooms = {room("R9", "lobby"), room("R10", "lobby"), room("R3", "starting"), room("R11", "in_game")};
  hello.Users = {user(2, "bob"), user(1, "alice"), user(3, "alice")};
  send(hello);
  // Lobby rooms come first, by number descending (R10 before R9), then starting, then the rest.
  // Users are ordered by name, then ID, so the two alices, 1 and 3, precede bob.
  EXPECT_THAT(ids(), ElementsAre("R10", "R9", "R3", "R11"));
  EXPECT_EQ(app_->Online(), 3);
  auto users = app_->Users();
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0].ID, 1);
  EXPECT_EQ(users[1].ID, 3);
  EXPECT_EQ(users[2].Name, "bob");
  auto events = take();
  // A hello emits online, users and rooms, in that order.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "online 3");
  EXPECT_TRUE(events[1].starts_with("users [")) << events[1];
  EXPECT_TRUE(events[2].starts_with("rooms [")) << events[2];

  // A closed state removes the room whatever the event's type; other events replace it.
  send(roomEvent("state_changed", room("R9", "closed")));
  send(roomEvent("member_joined", room("R12", "lobby")));
  EXPECT_THAT(ids(), ElementsAre("R12", "R10", "R3", "R11"));
  // room_closed removes R3 even though its state is still starting.
  send(roomEvent("room_closed", room("R3", "starting")));
  EXPECT_THAT(ids(), ElementsAre("R12", "R10", "R11"));

  // Presence of a player not listed changes nothing but is still told.
  auto off = msg("presence");
  off.User = user(99, "ghost");
  take();
  send(off);
  EXPECT_EQ(app_->Users().size(), 3u);
  // Exactly one event for the unknown player going offline.
  EXPECT_EQ(take().size(), 1u);
  auto on = off;
  on.On = true;
  send(on);
  // ghost sorts after bob by name, so it comes last.
  EXPECT_EQ(app_->Users().back().Name, "ghost");

  // Latencies: the own one from "rtt", others from "ping.update".
  auto rtt = msg("rtt");
  rtt.RTTMs = 42;
  auto upd = msg("ping.update");
  upd.Player = 2;
  upd.RTTMs = 80;
  take();
  send(rtt);
  send(upd);
  // The own latency is keyed by ID 7, the logged-in user set in SetUp.
  EXPECT_THAT(take(), ElementsAre(R"(ping {"player":7,"rtt_ms":42})", R"(ping {"player":2,"rtt_ms":80})"));
  EXPECT_EQ(app_->Pings().size(), 2u);
  // Without a play the game is told 0 (and publishing fails once here, logged once).
  send(rtt);
  // Two rtt messages so far, yet one failure entry: the failure is logged only once.
  EXPECT_EQ(log_.With("gui.game_ping_fail").size(), 1u);
  take();

  // The connection drops and comes back.
  auto down = msg("disconnected");
  down.Err = Error("realtime: connection reset");
  send(down);
  send(msg("connected"));
  EXPECT_THAT(take(), ElementsAre(R"(conn {"online":false,"reason":"realtime: connection reset"})",
                                  R"(conn {"online":true})"));
  EXPECT_TRUE(app_->Conn().Online);
}

// Any message sequence: the mirror stays sorted, without duplicates, and nothing crashes.
TEST_F(Dispatch, RandomSequencesKeepTheMirrorConsistent) {
  // A fixed seed makes the 3000 steps identical on each run.
  std::mt19937 rng(12345);
  const char* types[] = {"hello", "room.event", "presence", "rtt", "ping.update", "stats",
                         "connected", "disconnected", "chat.message", "game.launch", "nonsense"};
  const char* states[] = {"lobby", "starting", "in_game", "closed", ""};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int i = 0; i < 3000; ++i) {
    auto m = msg(types[pick(11)]);
    // Two room IDs in three are R0 to R19; the rest are empty or "Rx". States include closed and
    // the empty string.
    auto r = room(pick(3) ? "R" + std::to_string(pick(20)) : std::string(pick(2) ? "" : "Rx"), states[pick(5)]);
    if (m.Type == "hello") {
      for (int k = pick(5); k > 0; --k) m.Rooms.push_back(room("R" + std::to_string(pick(20)), states[pick(5)]));
      for (int k = pick(5); k > 0; --k) m.Users.push_back(user(pick(10), std::string(1, static_cast<char>('a' + pick(3)))));
      m.Online = pick(100) - 5;
    } else if (m.Type == "room.event") {
      // One event in ten is left empty, as is one presence user in ten.
      if (pick(10)) m.Event = realtime::Event{pick(2) ? "room_closed" : "state_changed", r, pick(10), "", {}};
    } else if (m.Type == "presence") {
      if (pick(10)) m.User = user(pick(10), std::string(1, static_cast<char>('a' + pick(3))));
      m.On = pick(2);
    } else if (m.Type == "chat.message" && pick(2)) {
      m.Message = api::ChatMessage{};
    }
    m.RTTMs = pick(1000) - 10;
    m.Player = pick(10);
    send(m);
  }
  auto rooms = app_->Rooms();
  std::set<std::string> seen;
  for (size_t i = 0; i < rooms.size(); ++i) {
    EXPECT_TRUE(seen.insert(rooms[i].ID).second) << rooms[i].ID;
    EXPECT_NE(rooms[i].State, "closed");
  }
  auto sorted = rooms;
  sortRooms(sorted);
  // The mirror's order must equal what sortRooms makes of the same rooms.
  for (size_t i = 0; i < rooms.size(); ++i) EXPECT_EQ(rooms[i].ID, sorted[i].ID);
  auto users = app_->Users();
  // Users must stay ordered by name, then by ID.
  for (size_t i = 1; i < users.size(); ++i) {
    EXPECT_TRUE(users[i - 1].Name < users[i].Name ||
                (users[i - 1].Name == users[i].Name && users[i - 1].ID < users[i].ID));
  }
}

}  // namespace
}  // namespace kyt::gui
