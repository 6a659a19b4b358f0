/*
 * Checks that the API records map to and from JSON. A full room decodes and re-encodes to the
 * identical text. Empty optional members are dropped on output. Nested records and timestamps
 * decode, and Room's lookup helpers answer from the decoded members. A failed decode reports the
 * decoder's error text.
 */
#include "client/api/records.hpp"

#include <gtest/gtest.h>

namespace kyt::api {
namespace {

using namespace std::chrono;

// A room with three members on three teams, mixed ready states and one computer at team 2 seat 1.
// The exact round-trip comparison below requires the encoder to write keys in this same order.
const char* kRoom = R"({"id":"R12","title":"一起玩","game_name":"KYT#12","map":"lt","map_title":"Lost Temple",)"
                    R"("max_players":6,"owner":7,"members":[{"id":7,"name":"房主","team":1,"seat":0,"ready":false,)"
                    R"("race":"orc","color":"red","avatar":""},{"id":8,"name":"b","team":2,"seat":0,"ready":true,)"
                    R"("race":"human","color":"blue","avatar":"tier2-human"},{"id":9,"name":"c","team":0,"seat":0,)"
                    R"("ready":false,"race":"random","color":"teal","avatar":""}],"state":"lobby",)"
                    R"("teams":[{"name":"A","seats":2},{"name":"B","seats":2}],"observers":2,)"
                    R"("computers":[{"team":2,"seat":1,"level":"insane","race":"undead"}]})";

TEST(Records, RoomReadsAndWritesTheSameMembers) {
  auto room = json::Decode<Room>(kRoom);
  ASSERT_TRUE(room) << room.error().Text();
  EXPECT_EQ(room->GameName, "KYT#12");
  ASSERT_EQ(room->Members.size(), 3u);
  EXPECT_EQ(room->Members[1].Avatar, "tier2-human");
  EXPECT_EQ(room->Computers[0].Level, "insane");
  // No close_reason in, none out: the written room is the same document.
  EXPECT_EQ(json::Encode(*room), kRoom);
  // Once CloseReason is set, the encoder writes it between state and teams, which the find below
  // checks.
  room->CloseReason = "owner_left";
  EXPECT_NE(json::Encode(*room).find(R"("state":"lobby","close_reason":"owner_left","teams")"), std::string::npos);
}

TEST(Records, RoomLookups) {
  auto room = json::Decode<Room>(kRoom).value();
  EXPECT_EQ(room.Member(8)->Name, "b");
  // An ID that is not in Members yields an empty result rather than a member.
  EXPECT_FALSE(room.Member(99));
  EXPECT_EQ(room.ComputerAt(2, 1)->Race, "undead");
  EXPECT_FALSE(room.ComputerAt(2, 0));  // a member sits there, no computer
  auto notReady = room.NotReady();      // the owner (7) never counts
  ASSERT_EQ(notReady.size(), 1u);
  // Member 8 is ready and 7 is the owner, so only 9 is left.
  EXPECT_EQ(notReady[0].ID, 9);

  // A room holding only its not-ready owner still has nobody to wait for.
  Room alone;
  alone.Owner = 7;
  alone.Members = {{.ID = 7, .Ready = false}};
  EXPECT_TRUE(alone.NotReady().empty());
}

TEST(Records, EmptyMembersAreLeftOut) {
  // Size, Teams and Observers stay at their defaults, so they are left out; once set, they follow
  // players in field order.
  MapInfo m{.Name = "lt", .Title = "Lost Temple", .Players = 4};
  EXPECT_EQ(json::Encode(m), R"({"name":"lt","title":"Lost Temple","players":4})");
  m.Size = 1024;
  m.Teams = {{"A", 2}};
  m.Observers = 2;
  EXPECT_EQ(json::Encode(m),
            R"({"name":"lt","title":"Lost Temple","players":4,"size":1024,"teams":[{"name":"A","seats":2}],"observers":2})");
  EXPECT_EQ(json::Encode(User{.ID = 3, .Name = "a"}), R"({"id":3,"name":"a"})");
}

TEST(Records, NestedRecords) {
  auto s = json::Decode<Session>(
      R"({"token":"t0k","expires_at":"2026-01-02T03:04:05Z","user":{"id":5,"name":"张三","created_at":"2025-01-01"}})");
  ASSERT_TRUE(s) << s.error().Text();
  // A timestamp ending in Z decodes to a system-clock time point, compared here as a day plus
  // hours, minutes and seconds.
  EXPECT_EQ(s->ExpiresAt, sys_days{2026y / 1 / 2} + 3h + 4min + 5s);
  EXPECT_EQ(s->User.Name, "张三");

  auto stats = json::Decode<Stats>(
      R"({"user":{"id":5,"name":"a","avatar":""},"wins":3,"losses":1,"races":{"orc":{"wins":2,"losses":1}},)"
      R"("recent":[{"id":9,"map":"lt","map_title":"LT","started_at":"2026-01-02T03:04:05.5Z","dur_s":600,)"
      R"("race":"orc","result":"win","players":2,"lineup":[{"id":5,"name":"a","team":1,"result":"win"}]}]})");
  ASSERT_TRUE(stats) << stats.error().Text();
  EXPECT_EQ(stats->Races.at("orc").Losses, 1);
  EXPECT_EQ(stats->Recent[0].Lineup[0].Result, "win");

  auto avatars = json::Decode<Avatars>(
      R"({"avatars":[{"id":"tier1-orc","name":"兽人","group":"start","tier":1,"wins":0,"unlocked":true}],)"
      R"("current":"tier1-orc","wins":{"orc":4}})");
  ASSERT_TRUE(avatars) << avatars.error().Text();
  EXPECT_TRUE(avatars->List[0].Unlocked);
  EXPECT_EQ(avatars->Wins.at("orc"), 4);

  // A JSON null for room decodes to an empty Room member, not to a failure.
  auto mine = json::Decode<RoomReply>(R"({"room":null})");
  ASSERT_TRUE(mine);
  EXPECT_FALSE(mine->Room);
  EXPECT_EQ(json::Decode<std::vector<Route>>(R"([{"id":"sh","name":"上海","host":"127.0.0.2"}])").value()[0].Host,
            "127.0.0.2");
}

}  // namespace
}  // namespace kyt::api
