/*
 * Drives the field-table reader and writer through two records. Seat is a pair of integers; Sample
 * covers strings, integers, bools, nested records, lists, maps, times, optionals and
 * omit-when-empty members. The tests check lenient reading, exact-over-folded name matching,
 * declared-order writing, error texts with member paths, and refusal of malformed input.
 */
#include "internal/base/json_fields.hpp"

#include <gtest/gtest.h>

namespace kyt::json {
namespace {

using namespace std::chrono;

struct Seat {
  int64_t Team = 0;
  int64_t Seat = 0;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"team", &Seat::Team}, Field{"seat", &Seat::Seat}};
  }
};

struct Sample {
  std::string ID;
  int64_t Owner = 0;
  bool Ready = false;
  std::string CloseReason;
  std::vector<Seat> Seats;
  std::map<std::string, int64_t> Wins;
  Time At;
  std::optional<Seat> Current;
  std::vector<std::string> Tags;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"id", &Sample::ID},
                      Field{"owner", &Sample::Owner},
                      Field{"ready", &Sample::Ready, OmitEmpty},
                      Field{"close_reason", &Sample::CloseReason, OmitEmpty},
                      Field{"seats", &Sample::Seats},
                      Field{"wins", &Sample::Wins, OmitEmpty},
                      Field{"at", &Sample::At},
                      Field{"current", &Sample::Current},
                      Field{"tags", &Sample::Tags, OmitEmpty}};
  }
};

TEST(JsonFields, ReadsLeniently) {
  // Names here are matched without case ("ID", "OWNER", "Team"), an unknown member is skipped
  // whole, and nulls leave members empty. Both ends of int64 are read: the minimum arrives as a
  // signed integer, and the maximum, being positive, as an unsigned one that still fits.
  auto s = Decode<Sample>(R"({
    "ID": "R12", "OWNER": -9223372036854775808, "unknown": {"deep": [1, 2]},
    "seats": [{"Team": 1, "seat": 2}, {}], "wins": {"orc": 3, "human": 9223372036854775807},
    "at": "2025-03-01T16:09:10.5+08:00", "current": null, "tags": null, "close_reason": null})");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->ID, "R12");
  EXPECT_EQ(s->Owner, INT64_MIN);
  EXPECT_FALSE(s->Ready);
  EXPECT_EQ(s->CloseReason, "");
  ASSERT_EQ(s->Seats.size(), 2u);
  EXPECT_EQ(s->Seats[0].Team, 1);
  EXPECT_EQ(s->Seats[0].Seat, 2);
  // The empty object gives a Seat with its zero defaults.
  EXPECT_EQ(s->Seats[1].Team, 0);
  EXPECT_EQ(s->Wins.at("human"), INT64_MAX);
  // 16:09:10.5 at +08:00 is the instant 08:09:10.5 UTC.
  EXPECT_EQ(s->At, sys_days{2025y / 3 / 1} + 8h + 9min + 10s + 500ms);
  EXPECT_FALSE(s->Current);
  EXPECT_TRUE(s->Tags.empty());
}

TEST(JsonFields, ExactNameWinsOverFoldedOne) {
  // Json keeps object members sorted by key, so "Id" is always read before "id". The exact match,
  // read last, therefore wins in both orders.
  for (auto text : {R"({"Id": "folded", "id": "exact"})", R"({"id": "exact", "Id": "folded"})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Decode<Sample>(text).value().ID, "exact");
  }
}

TEST(JsonFields, WritesDeclaredOrderAndOmitsEmpty) {
  Sample s;
  s.ID = "R1";
  s.Seats = {{1, 0}};
  s.At = sys_days{2025y / 3 / 1} + 8h;
  // Empty members without OmitEmpty still appear: owner as 0 and current as null. A false ready,
  // an empty close_reason, wins and tags are left out.
  EXPECT_EQ(Encode(s),
            R"({"id":"R1","owner":0,"seats":[{"team":1,"seat":0}],"at":"2025-03-01T08:00:00Z","current":null})");
  s.Ready = true;
  s.CloseReason = "game_over";
  s.Wins = {{"orc", 2}};
  s.Current = Seat{0, 1};
  s.Tags = {"a\xff"};  // invalid UTF-8 is replaced, not an error
  // The invalid byte comes out as the replacement character.
  EXPECT_EQ(Encode(s),
            R"({"id":"R1","owner":0,"ready":true,"close_reason":"game_over","seats":[{"team":1,"seat":0}],)"
            R"("wins":{"orc":2},"at":"2025-03-01T08:00:00Z","current":{"team":0,"seat":1},"tags":["a)"
            "\xEF\xBF\xBD\"]}");
  // What is written reads back the same.
  auto back = Decode<Sample>(Encode(s)).value();
  EXPECT_EQ(back.CloseReason, "game_over");
  EXPECT_EQ(back.Current->Seat, 1);
  EXPECT_EQ(back.At, s.At);
}

TEST(JsonFields, WrongTypesAreErrorsNamingTheMember) {
  // The cases cover each path shape: a plain member, an index then a member, a map key after a
  // dot, and no path at the top level. 1.5 is a float, so it is the wrong type rather than out of
  // range. 9223372036854775808 exceeds the int64 maximum by one.
  struct Case {
    std::string text, err;
  } cases[] = {
      {R"({"id": 5})", R"(json: member "id": want string, got number)"},
      {R"({"owner": "5"})", R"(json: member "owner": want integer, got string)"},
      {R"({"owner": 1.5})", R"(json: member "owner": want integer, got number)"},
      {R"({"owner": 9223372036854775808})", R"(json: member "owner": number 9223372036854775808 out of range)"},
      {R"({"ready": 1})", R"(json: member "ready": want boolean, got number)"},
      {R"({"seats": {}})", R"(json: member "seats": want array, got object)"},
      {R"({"seats": [{}, {"seat": true}]})", R"(json: member "seats[1].seat": want integer, got boolean)"},
      {R"({"wins": {"orc": "x"}})", R"(json: member "wins.orc": want integer, got string)"},
      {R"({"at": "yesterday"})", R"(json: member "at": parsing time "yesterday": not RFC 3339)"},
      {R"({"current": []})", R"(json: member "current": want object, got array)"},
      {R"([])", R"(json: want object, got array)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrText(Decode<Sample>(c.text)), c.err);
  }
}

TEST(JsonFields, MalformedTextIsAnError) {
  std::string valid = R"({"id":"R1","seats":[{"team":1}],"at":"2025-03-01T08:00:00Z"})";
  // Every proper prefix of a valid document is malformed.
  for (size_t n = 0; n < valid.size(); ++n) {
    SCOPED_TRACE(n);
    auto r = Decode<Sample>(valid.substr(0, n));
    ASSERT_FALSE(r);
    // rfind at position 0 checks that the text begins with "json: ".
    EXPECT_EQ(r.error().Text().rfind("json: ", 0), 0u);
  }
  // Invalid UTF-8 in input text is a parse error, unlike in written text.
  EXPECT_FALSE(Decode<Sample>("{\"id\":\"\xff\"}"));
  // Deep nesting is refused or read, never a crash.
  std::string deep(100000, '[');
  EXPECT_FALSE(Decode<Sample>(deep));
  // Balanced, it either fails to parse or reads as an array of arrays, which the string entries of
  // tags reject.
  EXPECT_FALSE(Decode<Sample>("{\"tags\":" + deep + std::string(100000, ']') + "}"));
}

}  // namespace
}  // namespace kyt::json
