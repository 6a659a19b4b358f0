/*
 * Plain records for the page. Each one declares JsonFields, a tuple that pairs a JSON key with a
 * member, optionally with a flag that changes how empty values are written. The keys are
 * snake_case and differ from the member names, e.g. UserID is written as "user_id".
 */
#pragma once
// The records that App hands to the page besides the platform's own.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/json_fields.hpp"

namespace kyt::gui {

using json::Field;
using json::OmitEmpty;

// The signed-in identity; a default Me has LoggedIn false, an empty name and a UserID of 0.
struct Me {
  bool LoggedIn = false;
  std::string Server;
  int64_t UserID = 0;
  std::string UserName;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"logged_in", &Me::LoggedIn}, Field{"server", &Me::Server},
                      Field{"user_id", &Me::UserID}, Field{"user_name", &Me::UserName}};
  }
};

struct ConnState {
  bool Online = false;
  std::string Reason;  // why the connection ended; "unauthorized" when the session was refused
  // The defaulted equality compares both fields, so two states with the same Online but a
  // different Reason are unequal.
  friend bool operator==(const ConnState&, const ConnState&) = default;
  static constexpr auto JsonFields() {
    // Only Reason carries OmitEmpty; Online is always written.
    return std::tuple{Field{"online", &ConnState::Online}, Field{"reason", &ConnState::Reason, OmitEmpty}};
  }
};

struct Notice {
  std::string Level;  // "ok", "info", "warn" or "error"
  std::string Text;
  static constexpr auto JsonFields() { return std::tuple{Field{"level", &Notice::Level}, Field{"text", &Notice::Text}}; }
};

// Pairs a player id with a value under the key "rtt_ms".
struct Ping {
  int64_t Player = 0;
  int64_t RTTMs = 0;
  static constexpr auto JsonFields() { return std::tuple{Field{"player", &Ping::Player}, Field{"rtt_ms", &Ping::RTTMs}}; }
};

struct UserOnline {
  int64_t ID = 0;
  std::string Name;
  std::string Avatar;
  // The defaulted equality compares ID, Name and Avatar together.
  friend bool operator==(const UserOnline&, const UserOnline&) = default;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"id", &UserOnline::ID}, Field{"name", &UserOnline::Name}, Field{"avatar", &UserOnline::Avatar}};
  }
};

// RoomID and War3 are written as plain strings, even when empty.
struct PlayState {
  std::string RoomID;
  std::vector<int64_t> Missing;  // null when none
  std::string War3;              // "", "launching", "joining", "joined" or "manual"
  static constexpr auto JsonFields() {
    // Unlike the other fields, Missing is written with json::NullWhenEmpty.
    return std::tuple{Field{"room_id", &PlayState::RoomID}, Field{"missing", &PlayState::Missing, json::NullWhenEmpty},
                      Field{"war3", &PlayState::War3}};
  }
};

}  // namespace kyt::gui
