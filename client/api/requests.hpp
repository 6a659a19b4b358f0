/*
 * Request bodies as plain structs. Each lists its JSON keys in a static constexpr JsonFields tuple
 * that pairs every key with a member pointer, so one list describes both encoding and decoding.
 */
#pragma once
// The bodies of the API's requests, shared by the client that sends them and the development
// server that reads them.

#include <cstdint>
#include <string>
#include <tuple>

#include "internal/base/json_fields.hpp"

namespace kyt::api {

using json::Field;

struct Credentials {
  std::string Name, Password;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"name", &Credentials::Name}, Field{"password", &Credentials::Password}};
  }
};

struct CreateRoomBody {
  std::string Title, Map;
  // Numbers start at 0 and booleans at false, so a default-built body holds defined values.
  int64_t MaxPlayers = 0;
  bool Referees = false;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"title", &CreateRoomBody::Title}, Field{"map", &CreateRoomBody::Map},
                      Field{"max_players", &CreateRoomBody::MaxPlayers}, Field{"referees", &CreateRoomBody::Referees}};
  }
};

struct PlayerBody {
  int64_t Player = 0;
  static constexpr auto JsonFields() { return std::tuple{Field{"player", &PlayerBody::Player}}; }
};

struct ForceBody {
  bool Force = false;
  static constexpr auto JsonFields() { return std::tuple{Field{"force", &ForceBody::Force}}; }
};

struct SeatBody {
  int64_t Team = 0, Seat = 0;
  static constexpr auto JsonFields() { return std::tuple{Field{"team", &SeatBody::Team}, Field{"seat", &SeatBody::Seat}}; }
};

// Names a team and seat as SeatBody does, plus the computer's level and race strings.
struct ComputerBody {
  int64_t Team = 0, Seat = 0;
  std::string Level, Race;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"team", &ComputerBody::Team}, Field{"seat", &ComputerBody::Seat},
                      Field{"level", &ComputerBody::Level}, Field{"race", &ComputerBody::Race}};
  }
};

struct RaceBody {
  std::string Race;
  static constexpr auto JsonFields() { return std::tuple{Field{"race", &RaceBody::Race}}; }
};

struct ColorBody {
  std::string Color;
  static constexpr auto JsonFields() { return std::tuple{Field{"color", &ColorBody::Color}}; }
};

struct ReadyBody {
  bool Ready = false;
  static constexpr auto JsonFields() { return std::tuple{Field{"ready", &ReadyBody::Ready}}; }
};

struct TextBody {
  std::string Text;
  static constexpr auto JsonFields() { return std::tuple{Field{"text", &TextBody::Text}}; }
};

// Its JsonFields tuple is empty, for requests whose body carries no keys.
struct EmptyBody {
  static constexpr auto JsonFields() { return std::tuple<>{}; }
};

// The chosen avatar's ID, under the key id.
struct AvatarBody {
  std::string ID;
  static constexpr auto JsonFields() { return std::tuple{Field{"id", &AvatarBody::ID}}; }
};

}  // namespace kyt::api
