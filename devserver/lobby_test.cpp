/*
 * Tests the Lobby against a fresh in-memory Store, a fake clock and a Recorder Outbox that keeps
 * every queued message per user. Each test starts with alice, bob and carol connected and their
 * queues drained, so a later Take sees only what that test caused. Timed behaviour (start windows,
 * disconnect grace, the chat limit) is driven by advancing the fake clock and then calling Tick.
 * Results are compared as server error codes through the code helpers, with "ok" for success, and
 * two tests race threads on one seat or colour.
 */
#include "devserver/lobby.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "client/api/error.hpp"

namespace kyt::devserver {
namespace {

using namespace std::chrono;
using realtime::Msg;

// Keeps every message the lobby queues, decoded, per user.
class Recorder : public Outbox {
 public:
  // Has its own mutex because the race tests call the lobby from two threads; expects every queued
  // text to decode as a Msg.
  void Send(int64_t user, std::shared_ptr<const std::string> text) override {
    std::lock_guard lock(mu_);
    got_[user].push_back(json::Decode<Msg>(*text).value());
  }
  std::vector<Msg> Take(int64_t user) {
    std::lock_guard lock(mu_);
    // Empties the user's list, so each Take returns only what arrived since the previous one; a
    // user never sent to yields an empty vector.
    return std::exchange(got_[user], {});
  }
  // The room events `user` received, as "type/reason".
  std::vector<std::string> Events(int64_t user) {
    std::vector<std::string> out;
    for (const auto& m : Take(user)) {
      // The reason is appended only when it is non-empty, e.g. "member_left/kicked" but plain
      // "owner_changed".
      if (m.Type == "room.event") out.push_back(m.Event->Type + (m.Event->Reason.empty() ? "" : "/" + m.Event->Reason));
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::map<int64_t, std::vector<Msg>> got_;
};

std::string code(const kyt::Error& e) {
  // Errors without an api::Error are shown with their text, so a failing expectation prints them
  // instead of matching some code.
  const api::Error* a = api::ServerError(e);
  return a ? a->Code : "(not a server error: " + e.Text() + ")";
}
template <class T>
std::string code(const Result<T>& r) {
  // Success maps to "ok", so success and error cases fit one table column.
  return r ? "ok" : code(r.error());
}

class LobbyTest : public ::testing::Test {
 protected:
  LobbyTest() : store_(Store::Open(":memory:").value()) {
    LobbyOptions o;
    // Time moves only through clock_.Advance, so windows and grace periods can be crossed to the
    // second.
    o.now = clock_.AsClock();
    o.startWindow = seconds(60);
    o.disconnectGrace = seconds(30);
    o.gateway = "127.0.0.1:6200";
    lobby_ = std::make_unique<Lobby>(*store_, out_, o);
    for (auto* u : {&alice_, &bob_, &carol_}) lobby_->Connect(*u);
    // Drops the hello and presence messages of the setup so tests start from empty queues.
    for (auto* u : {&alice_, &bob_, &carol_}) out_.Take(u->ID);
  }

  // A room of alice's on `map`, joined by the others given.
  std::string room(const std::string& map, bool referees, std::vector<api::User> join = {}) {
    // With 0 as max players the room on echo_isles ends up with 2, as RoomLifecycle checks.
    auto r = lobby_->CreateRoom(alice_, "", map, 0, referees).value();
    for (const auto& u : join) lobby_->JoinRoom(u, r.Room.ID).value();
    // Drops creation and join events so the caller's Take calls see only its own steps.
    for (auto* u : {&alice_, &bob_, &carol_}) out_.Take(u->ID);
    return r.Room.ID;
  }

  FakeClock clock_{sys_days{2026y / 3 / 1}};
  std::unique_ptr<Store> store_;
  Recorder out_;
  std::unique_ptr<Lobby> lobby_;
  // Only bob has an avatar, checked after he joins.
  api::User alice_{1, "alice", "", ""}, bob_{2, "bob", "", "tier2-orc"}, carol_{3, "carol", "", ""};
};

TEST_F(LobbyTest, RoomLifecycle) {
  EXPECT_EQ(code(lobby_->CreateRoom(alice_, "x", "no_such_map", 0, false)), "bad_map");
  auto created = lobby_->CreateRoom(alice_, "  ", "echo_isles", 0, false).value();
  const auto id = created.Room.ID;
  // A blank title is replaced by a default built from the owner's name.
  EXPECT_EQ(created.Room.Title, "alice的房间");
  EXPECT_EQ(created.Room.MaxPlayers, 2);
  EXPECT_EQ(created.Join.Gateway, "127.0.0.1:6200");
  EXPECT_EQ(created.Join.Token.size(), 64u);
  // A user may be in one room at a time.
  EXPECT_EQ(code(lobby_->CreateRoom(alice_, "", "echo_isles", 0, false)), "already_in_room");

  auto joined = lobby_->JoinRoom(bob_, id).value();
  auto bob = joined.Room.Member(2).value();
  // bob gets the first free seat, team 2 seat 0, and the colour blue.
  EXPECT_EQ(std::pair(bob.Team, bob.Seat), std::pair(int64_t{2}, int64_t{0}));
  EXPECT_EQ(bob.Color, "blue");
  EXPECT_EQ(bob.Avatar, "tier2-orc");
  EXPECT_NE(joined.Join.Token, created.Join.Token);
  // A pass maps back to its room and user.
  EXPECT_EQ(lobby_->PassHolder(joined.Join.Token), std::pair(id, int64_t{2}));
  // echo_isles holds 2 players, so a third is refused.
  EXPECT_EQ(code(lobby_->JoinRoom(carol_, id)), "room_full");
  EXPECT_EQ(code(lobby_->JoinRoom(carol_, "R404")), "room_not_found");
  // carol is in no room yet still receives these room events.
  EXPECT_EQ(out_.Events(3), (std::vector<std::string>{"room_created", "member_joined"}));

  // The owner leaves: the next member owns the room; the last one closes it.
  ASSERT_TRUE(lobby_->LeaveRoom(1));
  // The owner leaving hands ownership to the remaining member.
  EXPECT_EQ(lobby_->RoomOf(2)->Owner, 2);
  EXPECT_EQ(out_.Events(3), (std::vector<std::string>{"member_left/left", "owner_changed"}));
  EXPECT_EQ(code(lobby_->LeaveRoom(1)), "not_in_room");
  ASSERT_TRUE(lobby_->LeaveRoom(2));
  // The last member leaving closes the room, so the list is empty.
  EXPECT_EQ(out_.Events(3), (std::vector<std::string>{"member_left/left", "room_closed"}));
  EXPECT_TRUE(lobby_->Rooms().empty());
}

TEST_F(LobbyTest, SeatsColoursComputersAndTheirErrors) {
  // Team 0 holds the referee seats; seats within a team count from 0.
  const auto id = room("lost_temple", true, {bob_});  // teams of 2 and 2, two referee seats
  struct Case {
    std::string what;
    std::function<std::string()> run;
    std::string want;
  } cases[] = {
      {"seat beyond team", [&] { return code(lobby_->Seat(2, id, 1, 2)); }, "bad_seat"},
      {"team beyond map", [&] { return code(lobby_->Seat(2, id, 3, 0)); }, "bad_seat"},
      {"seat of another", [&] { return code(lobby_->Seat(2, id, 1, 0)); }, "seat_taken"},
      {"referee seat", [&] { return code(lobby_->Seat(2, id, 0, 1)); }, "ok"},
      {"not a member", [&] { return code(lobby_->Seat(3, id, 1, 1)); }, "not_in_room"},
      {"colour of another", [&] { return code(lobby_->SetColor(2, id, "red")); }, "color_taken"},
      {"unknown colour", [&] { return code(lobby_->SetColor(2, id, "black")); }, "bad_color"},
      {"free colour", [&] { return code(lobby_->SetColor(2, id, "teal")); }, "ok"},
      {"unknown race", [&] { return code(lobby_->SetRace(2, id, "naga")); }, "bad_race"},
      {"race", [&] { return code(lobby_->SetRace(2, id, "undead")); }, "ok"},
      {"computer by a member", [&] { return code(lobby_->SetComputer(2, id, 2, 0, "easy", "orc")); }, "not_owner"},
      {"computer level", [&] { return code(lobby_->SetComputer(1, id, 2, 0, "godlike", "orc")); }, "bad_level"},
      {"computer as referee", [&] { return code(lobby_->SetComputer(1, id, 0, 0, "easy", "orc")); }, "bad_seat"},
      {"computer on a player", [&] { return code(lobby_->SetComputer(1, id, 1, 0, "easy", "orc")); }, "seat_taken"},
      {"computer", [&] { return code(lobby_->SetComputer(1, id, 2, 0, "insane", "orc")); }, "ok"},
      {"seat of a computer", [&] { return code(lobby_->Seat(2, id, 2, 0)); }, "seat_taken"},
      {"computer removed", [&] { return code(lobby_->SetComputer(1, id, 2, 0, "", "")); }, "ok"},
      {"seat again free", [&] { return code(lobby_->Seat(2, id, 2, 0)); }, "ok"},
      {"kick by a member", [&] { return code(lobby_->Kick(2, id, 1)); }, "not_owner"},
      {"kick a stranger", [&] { return code(lobby_->Kick(1, id, 3)); }, "no_user"},
      {"owner to a stranger", [&] { return code(lobby_->TransferOwner(1, id, 3)); }, "no_user"},
      {"start by a member", [&] { return code(lobby_->Start(2, id, false)); }, "not_owner"},
      {"start with bob not ready", [&] { return code(lobby_->Start(1, id, false)); }, "not_ready"},
  };
  // The cases share one room and run in order, each relying on the ones before: "seat of a
  // computer" fails only because "computer" just filled (2, 0), and "computer on a player" hits
  // alice at (1, 0).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), c.want);
  }
  // The final state keeps bob's last race and colour; an empty level and race removed the
  // computer.
  auto r = lobby_->RoomOf(2).value();
  auto bob = r.Member(2).value();
  EXPECT_EQ(bob.Race, "undead");
  EXPECT_EQ(bob.Color, "teal");
  EXPECT_TRUE(r.Computers.empty());
}

TEST_F(LobbyTest, TwoPlayersRaceForOneSeatAndOneColour) {
  const auto id = room("lost_temple", false, {bob_, carol_});
  // alice sits at (1, 0), bob at (1, 1), carol at (2, 0): both want the free (2, 1).
  for (int round = 0; round < 20; ++round) {
    std::string results[2];
    // Both threads ask for the same seat at once; twenty rounds give the two calls different
    // interleavings.
    std::thread a([&] { results[0] = code(lobby_->Seat(2, id, 2, 1)); });
    std::thread b([&] { results[1] = code(lobby_->Seat(3, id, 2, 1)); });
    a.join();
    b.join();
    // Exactly one of the two may win: the results differ and one of them is "seat_taken".
    ASSERT_NE(results[0], results[1]);
    ASSERT_TRUE(results[0] == "seat_taken" || results[1] == "seat_taken");
    // The winner goes back, so that the seat is free again.
    ASSERT_TRUE(results[0] == "ok" ? lobby_->Seat(2, id, 1, 1) : lobby_->Seat(3, id, 2, 0));
  }
  std::string colours[2];
  std::thread a([&] { colours[0] = code(lobby_->SetColor(2, id, "pink")); });
  std::thread b([&] { colours[1] = code(lobby_->SetColor(3, id, "pink")); });
  a.join();
  b.join();
  // Which thread wins is unknown, so the results are sorted; "color_taken" sorts before "ok".
  std::sort(colours, colours + 2);
  EXPECT_EQ(colours[0], "color_taken");
  EXPECT_EQ(colours[1], "ok");
}

TEST_F(LobbyTest, KickedMemberIsToldAndStaysOut) {
  const auto id = room("lost_temple", false, {bob_, carol_});
  ASSERT_TRUE(lobby_->Kick(1, id, 2));
  // The kicked member hears of it too: his last message is his own member_left with reason kicked.
  auto seen = out_.Take(2);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().Type, "room.event");
  EXPECT_EQ(seen.back().Event->Type, "member_left");
  EXPECT_EQ(seen.back().Event->Reason, "kicked");
  EXPECT_EQ(seen.back().Event->Player, 2);
  // The kicked set keeps him out of the room afterwards.
  EXPECT_EQ(code(lobby_->JoinRoom(bob_, id)), "kicked");
  EXPECT_FALSE(lobby_->RoomOf(2));
}

TEST_F(LobbyTest, StartArrivalsAndTimeOut) {
  const auto id = room("lost_temple", false, {bob_, carol_});
  // alice, as owner, is not set ready, yet a normal start succeeds once the others are.
  lobby_->SetReady(2, id, true).value();
  lobby_->SetReady(3, id, true).value();
  out_.Take(2);
  ASSERT_EQ(lobby_->Start(1, id, false).value().State, "starting");
  std::vector<std::string> types;
  for (const auto& m : out_.Take(2)) types.push_back(m.Type);
  // Each member gets the state event, then game.start, then game.launch, in that order.
  EXPECT_EQ(types, (std::vector<std::string>{"room.event", "game.start", "game.launch"}));
  // Joining the room one is already in returns that room instead of an error.
  EXPECT_EQ(code(lobby_->JoinRoom(carol_, id)), "ok");  // already a member: the same room back
  // A start is accepted only while the room is in the lobby state.
  EXPECT_EQ(code(lobby_->Start(1, id, true)), "not_in_lobby");

  // Only alice arrives; after the start window the others are reported missing.
  lobby_->Arrive(id, 1);
  // 59 seconds is still inside the 60-second start window, so nothing changes.
  clock_.Advance(seconds(59));
  lobby_->Tick();
  EXPECT_EQ(lobby_->RoomOf(1)->State, "starting");
  // 61 seconds in all, past the window.
  clock_.Advance(seconds(2));
  out_.Take(3);
  lobby_->Tick();
  auto ev = out_.Take(3);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Event->Type, "state_changed");
  EXPECT_EQ(ev[0].Event->Reason, "start_timeout");
  // Missing lists the members that never arrived, here bob and carol.
  EXPECT_EQ(ev[0].Event->Missing, (std::vector<int64_t>{2, 3}));
  // A normal start that times out sends the room back to waiting.
  EXPECT_EQ(ev[0].Event->Room.State, "lobby");

  // A forced start where everybody arrives is a game; its end is in the statistics.
  lobby_->SetReady(3, id, false).value();
  lobby_->Start(1, id, true).value();
  // HostFailed returns the room to waiting with reason start_failed.
  lobby_->HostFailed(id);
  EXPECT_EQ(out_.Events(3).back(), "state_changed/start_failed");
  lobby_->Start(1, id, true).value();
  for (int64_t u : {1, 2, 3}) lobby_->Arrive(id, u);
  EXPECT_EQ(lobby_->RoomOf(1)->State, "in_game");
  // 20 minutes of play become the recorded duration of 1200 seconds.
  clock_.Advance(minutes(20));
  // Team 1 holds alice and bob, so both win and carol loses.
  ASSERT_TRUE(lobby_->FinishGame(id, 1));
  EXPECT_FALSE(lobby_->RoomOf(1));
  EXPECT_EQ(store_->StatsOf(2, 5).value().Wins, 1);  // bob sat in team 1 with alice
  auto stats = store_->StatsOf(3, 5).value();        // carol in team 2 lost
  EXPECT_EQ(stats.Losses, 1);
  // carol never chose a race, so her loss is counted under random.
  EXPECT_EQ(stats.Races.at("random").Losses, 1);
  EXPECT_EQ(stats.Recent.at(0).DurS, 1200);
  EXPECT_EQ(stats.Recent.at(0).Lineup.size(), 3u);
}

TEST_F(LobbyTest, ForcedStartGoesOnWithoutTheAbsent) {
  const auto id = room("lost_temple", false, {bob_, carol_});
  lobby_->Start(1, id, true).value();
  lobby_->Arrive(id, 1);
  lobby_->Arrive(id, 2);
  // A forced start: at 61 seconds carol, who did not arrive, is removed with not_arrived and the
  // game goes on with two members.
  clock_.Advance(seconds(61));
  out_.Take(3);
  lobby_->Tick();
  EXPECT_EQ(out_.Events(3), (std::vector<std::string>{"member_left/not_arrived", "state_changed"}));
  auto r = lobby_->RoomOf(1).value();
  EXPECT_EQ(r.State, "in_game");
  EXPECT_EQ(r.Members.size(), 2u);
  EXPECT_FALSE(lobby_->RoomOf(3));

  // Nobody at all: no game, the room waits again.
  const auto other = lobby_->CreateRoom(carol_, "", "echo_isles", 0, false).value().Room.ID;
  // With nobody arriving even a forced start times out and the room waits again.
  lobby_->Start(3, other, true).value();
  clock_.Advance(seconds(61));
  lobby_->Tick();
  EXPECT_EQ(out_.Events(3).back(), "state_changed/start_timeout");
  EXPECT_EQ(lobby_->RoomOf(3)->State, "lobby");
}

TEST_F(LobbyTest, ChatRules) {
  const auto id = room("echo_isles", false, {bob_});
  struct Case {
    api::User who;
    std::string channel, text, want;
  } cases[] = {
      {alice_, "lobby", "  ", "chat_empty"},
      {alice_, "lobby", std::string(201, 'x'), "chat_too_long"},
      {alice_, "lobby", std::string(200, 'x'), "ok"},
      {alice_, "lobby", "字", "ok"},
      {alice_, "lobby", "bad\xff", "chat_bad_text"},
      {alice_, "lobby", "bell\x07", "chat_bad_text"},
      {carol_, "room:" + id, "hi", "chat_forbidden"},
      {carol_, "room:R999", "hi", "chat_not_found"},
      {carol_, "elsewhere", "hi", "chat_not_found"},
      {bob_, "room:" + id, "准备好了", "ok"},
  };
  // The cases run in order; carol is no member, so room chat is forbidden to her, and invalid
  // UTF-8 or control characters are rejected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(code(lobby_->Chat(c.who, c.channel, c.text)), c.want);
  }
  // Room chat reaches members only; lobby chat everybody online.
  auto carolSaw = out_.Take(3);
  // carol got alice's two accepted lobby messages but not bob's room message.
  EXPECT_EQ(carolSaw.size(), 2u);
  // alice sees her own two lobby messages plus bob's room message.
  EXPECT_EQ(out_.Take(1).size(), 3u);

  // alice already has two accepted messages; three more reach the default burst of 5 in the
  // 5-second window, so the next is refused; rejected messages are not counted.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(code(lobby_->Chat(alice_, "lobby", "spam")), "ok");
  EXPECT_EQ(code(lobby_->Chat(alice_, "lobby", "spam")), "chat_too_fast");
  // 6 seconds pass the 5-second window, so sending works again.
  clock_.Advance(seconds(6));
  EXPECT_EQ(code(lobby_->Chat(alice_, "lobby", "again")), "ok");

  auto all = lobby_->History(3, "lobby", 0).value();
  // Six stored: the two accepted from the cases, three spam and "again"; rejected messages are not
  // kept.
  ASSERT_EQ(all.size(), 6u);
  // Only messages with a greater ID than all[3] come back: all[4] and all[5].
  auto later = lobby_->History(3, "lobby", all[3].ID).value();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later.back().Text, "again");
  EXPECT_EQ(code(lobby_->History(3, "room:" + id, 0)), "chat_forbidden");
  EXPECT_EQ(lobby_->History(2, "room:" + id, 0).value().at(0).Text, "准备好了");
}

TEST_F(LobbyTest, PresenceAndDisconnectedMembers) {
  api::User dave{4, "dave", "", ""};
  lobby_->Connect(dave);
  auto hello = out_.Take(4);
  // Online counts dave, 4 in all, and hello is the only message dave has.
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(hello[0].Type, "hello");
  EXPECT_EQ(hello[0].Online, 4);
  EXPECT_EQ(hello[0].Users.size(), 4u);
  auto others = out_.Take(1);
  // alice gets the presence message and then a message with the new count of 4.
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0].Type, "presence");
  EXPECT_TRUE(others[0].On);
  EXPECT_EQ(others[1].Online, 4);

  lobby_->Ping(4, 42);
  auto ping = out_.Take(1);
  ASSERT_EQ(ping.size(), 1u);
  EXPECT_EQ(ping[0].Type, "ping.update");
  EXPECT_EQ(ping[0].RTTMs, 42);
  EXPECT_TRUE(out_.Take(4).empty());  // nobody hears their own latency

  const auto id = room("echo_isles", false, {dave});
  // dave now has two connections, so closing one tells nobody.
  lobby_->Connect(dave);  // a second connection: no presence for the others
  lobby_->Disconnect(4);
  EXPECT_TRUE(out_.Take(1).empty());
  // The last connection closes: the others see presence off, and dave's room membership starts its
  // grace period.
  lobby_->Disconnect(4);
  EXPECT_FALSE(out_.Take(1).at(0).On);
  // 31 seconds passes the 30-second grace, so Tick removes dave from the room.
  clock_.Advance(seconds(31));
  lobby_->Tick();
  EXPECT_EQ(out_.Events(1), (std::vector<std::string>{"member_left/disconnected"}));
  EXPECT_EQ(lobby_->RoomOf(1)->Members.size(), 1u);
  (void)id;
}

}  // namespace
}  // namespace kyt::devserver
