/*
 * Drives RoomState through sequences of realtime messages and checks the closing reason and the
 * announcement it reports. Small builders assemble api::Room, Msg and Event values so each case
 * reads as a plain message list. Every case uses a state for room R1 as seen by player 7, so
 * messages naming R2 or player 8 exercise the filtering by room and by self.
 */
#include "client/realtime/room_state.hpp"

#include <gtest/gtest.h>

namespace kyt::realtime {
namespace {

api::Room room(std::string id, std::string state, std::vector<int64_t> members) {
  api::Room r;
  r.ID = std::move(id);
  r.State = std::move(state);
  for (auto m : members) r.Members.push_back({.ID = m});
  return r;
}
Msg hello(std::vector<api::Room> rooms) { return Msg{.Type = "hello", .Rooms = std::move(rooms)}; }
Msg connected() { return Msg{.Type = "connected"}; }
// Event's fields are filled by position: type, room, player, reason, then one last field left
// empty.
Msg event(std::string type, api::Room r, int64_t player = 0, std::string reason = "") {
  return Msg{.Type = "room.event", .Event = Event{std::move(type), std::move(r), player, std::move(reason), {}}};
}
Msg announce(std::string roomID, std::string hex, std::string name = "Tavro 1") {
  Msg m{.Type = "room.announce"};
  m.RoomID = std::move(roomID);
  m.GameInfoHex = std::move(hex);
  m.GameName = std::move(name);
  m.Gateway = "127.0.0.1:6200";
  return m;
}

// Each case replays its messages, then calls Stop when `stop` is set, and compares Closed(); an
// empty expected reason means the room is still joinable.
TEST(RoomState, ClosingReasons) {
  struct Case {
    std::string name;
    std::vector<Msg> msgs;
    std::string stop;
    std::string closed;
  } cases[] = {
      {"another member left", {event("member_left", room("R1", "lobby", {7}), 8, "kicked")}, "", ""},
      {"self kicked", {event("member_left", room("R1", "lobby", {}), 7, "kicked")}, "", "kicked"},
      {"self left otherwise", {event("member_left", room("R1", "lobby", {}), 7, "disconnected")}, "", "left"},
      {"other room closed", {event("room_closed", room("R2", "closed", {}))}, "", ""},
      {"room closed", {event("room_closed", room("R1", "closed", {}))}, "", "room_closed"},
      {"starting stays open", {event("state_changed", room("R1", "starting", {7}))}, "", ""},
      {"in game closes", {event("state_changed", room("R1", "in_game", {7}))}, "", "in_game"},
      {"hello lists it joinable", {connected(), hello({room("R1", "lobby", {7})})}, "", ""},
      {"hello without the room", {connected(), hello({room("R2", "lobby", {7})})}, "", "room_gone"},
      {"hello without self", {connected(), hello({room("R1", "lobby", {8})})}, "", "not_joinable"},
      {"hello in game", {connected(), hello({room("R1", "in_game", {7})})}, "", "not_joinable"},
      // The hello of a connection older than the state may predate the join: it says nothing.
      {"hello of an older connection without the room", {hello({room("R2", "lobby", {7})})}, "", ""},
      {"hello of an older connection without self", {hello({room("R1", "lobby", {8})})}, "", ""},
      {"first reason wins",
       {event("member_left", room("R1", "lobby", {}), 7, "kicked"), event("room_closed", room("R1", "closed", {}))},
       "left", "kicked"},
      {"stop", {}, "switch", "switch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state per case keeps fresh_ and any recorded reason from carrying over; without a
    // connected message first, the hello cases below are ignored.
    RoomState s("R1", 7);
    for (const auto& m : c.msgs) s.Handle(m);
    if (!c.stop.empty()) s.Stop(c.stop);
    EXPECT_EQ(s.Closed(), c.closed);
  }
}

// Walks Fetch through its three outcomes: no announcement yet, the latest valid one, and the
// closed error that hides any announcement held or arriving later.
TEST(RoomState, Announcements) {
  RoomState s("R1", 7);
  auto ctx = Context::Background();
  EXPECT_TRUE(Is(s.Fetch(ctx), bridge::ErrNoAnnouncement));
  s.Handle(announce("R1", "F730abCD"));
  auto a = s.Fetch(ctx).value();
  EXPECT_EQ(a.GameInfo, std::string("\xf7\x30\xab\xcd", 4));
  EXPECT_EQ(a.GameName, "Tavro 1");
  EXPECT_EQ(a.Gateway, "127.0.0.1:6200");
  s.Handle(announce("R1", "F73", "odd"));  // odd digits: ignored, the old one stays
  // The RoomID check drops this before decoding, so the stored announcement keeps its name.
  s.Handle(announce("R2", "00", "other room"));
  EXPECT_EQ(s.Fetch(ctx).value().GameName, "Tavro 1");

  s.Handle(event("state_changed", room("R1", "in_game", {7})));
  auto closed = s.Fetch(ctx);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(Is(closed.error(), bridge::ErrRoomClosed));
  // The reason in parentheses is the new room state, because state_changed closes with
  // e.Room.State as the reason.
  EXPECT_EQ(closed.error().Text(), "bridge: room is no longer joinable (in_game)");
  // Handle still replaces ann_ here, but Fetch tests closed_ first, so the result stays an error.
  s.Handle(announce("R1", "00", "late"));
  EXPECT_FALSE(s.Fetch(ctx));
}

}  // namespace
}  // namespace kyt::realtime
