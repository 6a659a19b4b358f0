/*
 * Plain records whose static JsonFields tuple pairs each JSON member name with a field pointer;
 * Client::Do encodes and decodes through these tuples. In decoding, as the client tests show,
 * missing members keep their defaults, unknown members are ignored, and a member of the wrong type
 * fails the whole reply. Request bodies and reply envelopes are separate records, and Room's
 * lookups live in records.cpp.
 */
#pragma once
// The platform's JSON records, shared by the HTTP API, the realtime channel and the page. Field
// names are the platform's; each record lists its JSON members once.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/clock.hpp"
#include "internal/base/json_fields.hpp"

namespace kyt::api {

using json::Field;
using json::OmitEmpty;

// One room member; Room::NotReady reads Ready, and Room::Member finds it by ID.
struct Member {
  int64_t ID = 0;
  std::string Name;
  int64_t Team = 0;
  int64_t Seat = 0;
  bool Ready = false;
  std::string Race;
  std::string Color;
  std::string Avatar;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"id", &Member::ID},     Field{"name", &Member::Name},   Field{"team", &Member::Team},
                      Field{"seat", &Member::Seat}, Field{"ready", &Member::Ready}, Field{"race", &Member::Race},
                      Field{"color", &Member::Color}, Field{"avatar", &Member::Avatar}};
  }
};

// A named team and its seat count, used both in rooms and in map descriptions.
struct Team {
  std::string Name;
  int64_t Seats = 0;
  static constexpr auto JsonFields() { return std::tuple{Field{"name", &Team::Name}, Field{"seats", &Team::Seats}}; }
};

// A computer player, placed by team and seat; Room::ComputerAt returns the first match for a pair.
struct Computer {
  int64_t Team = 0;
  int64_t Seat = 0;
  std::string Level;
  std::string Race;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"team", &Computer::Team}, Field{"seat", &Computer::Seat}, Field{"level", &Computer::Level},
                      Field{"race", &Computer::Race}};
  }
};

// Owner holds a member's user ID; NotReady compares it with each Member::ID to leave the owner
// out.
struct Room {
  std::string ID;
  std::string Title;
  std::string GameName;
  std::string Map;
  std::string MapTitle;
  int64_t MaxPlayers = 0;
  int64_t Owner = 0;
  // Spelled api::Member because the method Member declared in this class hides the type name
  // inside the class scope.
  std::vector<api::Member> Members;
  std::string State;
  std::string CloseReason;
  std::vector<api::Team> Teams;
  int64_t Observers = 0;
  std::vector<api::Computer> Computers;

  // The first computer at (team, seat), if any.
  std::optional<api::Computer> ComputerAt(int64_t team, int64_t seat) const;
  // The first member with user id `id`, if any.
  std::optional<api::Member> Member(int64_t id) const;
  // The members, in order, that are not the owner and not ready.
  std::vector<api::Member> NotReady() const;

  // Only close_reason is marked OmitEmpty here; the other members are always encoded, even when
  // empty or zero.
  static constexpr auto JsonFields() {
    return std::tuple{Field{"id", &Room::ID},
                      Field{"title", &Room::Title},
                      Field{"game_name", &Room::GameName},
                      Field{"map", &Room::Map},
                      Field{"map_title", &Room::MapTitle},
                      Field{"max_players", &Room::MaxPlayers},
                      Field{"owner", &Room::Owner},
                      Field{"members", &Room::Members},
                      Field{"state", &Room::State},
                      Field{"close_reason", &Room::CloseReason, OmitEmpty},
                      Field{"teams", &Room::Teams},
                      Field{"observers", &Room::Observers},
                      Field{"computers", &Room::Computers}};
  }
};

// created_at and avatar are marked OmitEmpty, unlike id and name.
struct User {
  int64_t ID = 0;
  std::string Name;
  std::string CreatedAt;
  std::string Avatar;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"id", &User::ID}, Field{"name", &User::Name},
                      Field{"created_at", &User::CreatedAt, OmitEmpty}, Field{"avatar", &User::Avatar, OmitEmpty}};
  }
};

struct Session {
  std::string Token;
  // Decoded as a Time, unlike Join::ExpiresAt, which stays a string.
  Time ExpiresAt;
  api::User User;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"token", &Session::Token}, Field{"expires_at", &Session::ExpiresAt},
                      Field{"user", &Session::User}};
  }
};

// Returned with the room by CreateRoom and JoinRoom.
struct Join {
  std::string Token;
  std::string Gateway;
  std::string ExpiresAt;  // kept as received
  static constexpr auto JsonFields() {
    return std::tuple{Field{"token", &Join::Token}, Field{"gateway", &Join::Gateway},
                      Field{"expires_at", &Join::ExpiresAt}};
  }
};

// ChatHistory takes one of these IDs as its `after` bound.
struct ChatMessage {
  int64_t ID = 0;
  std::string Channel;
  int64_t From = 0;
  std::string Name;
  std::string Avatar;
  std::string Text;
  Time At;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"id", &ChatMessage::ID},         Field{"channel", &ChatMessage::Channel},
                      Field{"from", &ChatMessage::From},     Field{"name", &ChatMessage::Name},
                      Field{"avatar", &ChatMessage::Avatar}, Field{"text", &ChatMessage::Text},
                      Field{"at", &ChatMessage::At}};
  }
};

struct StatsUser {
  int64_t ID = 0;
  std::string Name;
  std::string Avatar;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"id", &StatsUser::ID}, Field{"name", &StatsUser::Name},
                      Field{"avatar", &StatsUser::Avatar}};
  }
};

// Wins and losses for one key of Stats::Races.
struct WinLoss {
  int64_t Wins = 0;
  int64_t Losses = 0;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"wins", &WinLoss::Wins}, Field{"losses", &WinLoss::Losses}};
  }
};

struct GamePlayer {
  int64_t ID = 0;
  std::string Name;
  std::string Avatar;
  int64_t Team = 0;
  std::string Race;
  std::string Color;
  std::string Result;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"id", &GamePlayer::ID},     Field{"name", &GamePlayer::Name},
                      Field{"avatar", &GamePlayer::Avatar}, Field{"team", &GamePlayer::Team},
                      Field{"race", &GamePlayer::Race}, Field{"color", &GamePlayer::Color},
                      Field{"result", &GamePlayer::Result}};
  }
};

// One game in Stats::Recent; Lineup lists its players.
struct GameSummary {
  int64_t ID = 0;
  std::string Map;
  std::string MapTitle;
  Time StartedAt;
  int64_t DurS = 0;
  std::string Race;
  std::string Result;
  int64_t Players = 0;
  std::vector<GamePlayer> Lineup;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"id", &GameSummary::ID},         Field{"map", &GameSummary::Map},
                      Field{"map_title", &GameSummary::MapTitle}, Field{"started_at", &GameSummary::StartedAt},
                      Field{"dur_s", &GameSummary::DurS},    Field{"race", &GameSummary::Race},
                      Field{"result", &GameSummary::Result}, Field{"players", &GameSummary::Players},
                      Field{"lineup", &GameSummary::Lineup}};
  }
};

// Decoded from UserStats; a reply holding only "wins" still decodes, and the other members keep
// their defaults.
struct Stats {
  StatsUser User;
  int64_t Wins = 0;
  int64_t Losses = 0;
  std::map<std::string, WinLoss> Races;
  std::vector<GameSummary> Recent;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"user", &Stats::User}, Field{"wins", &Stats::Wins}, Field{"losses", &Stats::Losses},
                      Field{"races", &Stats::Races}, Field{"recent", &Stats::Recent}};
  }
};

// One avatar of an Avatars reply.
struct Avatar {
  std::string ID;
  std::string Name;
  std::string Group;
  int64_t Tier = 0;
  int64_t Wins = 0;
  bool Unlocked = false;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"id", &Avatar::ID},     Field{"name", &Avatar::Name}, Field{"group", &Avatar::Group},
                      Field{"tier", &Avatar::Tier}, Field{"wins", &Avatar::Wins}, Field{"unlocked", &Avatar::Unlocked}};
  }
};

// The JSON member "avatars" fills List.
struct Avatars {
  std::vector<api::Avatar> List;
  std::string Current;
  std::map<std::string, int64_t> Wins;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"avatars", &Avatars::List}, Field{"current", &Avatars::Current},
                      Field{"wins", &Avatars::Wins}};
  }
};

// size, teams and observers are marked OmitEmpty.
struct MapInfo {
  std::string Name;
  std::string Title;
  int64_t Players = 0;
  int64_t Size = 0;
  std::vector<Team> Teams;
  int64_t Observers = 0;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"name", &MapInfo::Name},          Field{"title", &MapInfo::Title},
                      Field{"players", &MapInfo::Players},    Field{"size", &MapInfo::Size, OmitEmpty},
                      Field{"teams", &MapInfo::Teams, OmitEmpty}, Field{"observers", &MapInfo::Observers, OmitEmpty}};
  }
};

// An entry with an ID, a name and a host string.
struct Route {
  std::string ID;
  std::string Name;
  std::string Host;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"id", &Route::ID}, Field{"name", &Route::Name}, Field{"host", &Route::Host}};
  }
};

// The avatar shown for an empty avatar id.
inline constexpr std::string_view kDefaultAvatar = "tier1-orc";

// Reply envelopes.
struct RoomReply {
  // Optional so that a JSON null decodes to nullopt instead of failing; roomCommand turns that
  // into a default Room.
  std::optional<api::Room> Room;  // null from "/api/me/room" when the user is in no room
  static constexpr auto JsonFields() { return std::tuple{Field{"room", &RoomReply::Room}}; }
};

// Unlike RoomReply, the room here is not optional.
struct RoomJoinReply {
  api::Room Room;
  api::Join Join;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"room", &RoomJoinReply::Room}, Field{"join", &RoomJoinReply::Join}};
  }
};

struct MessageReply {
  ChatMessage Message;
  static constexpr auto JsonFields() { return std::tuple{Field{"message", &MessageReply::Message}}; }
};

// A null "messages" member decodes without error, as the ChatHistory0 test case shows.
struct MessagesReply {
  std::vector<ChatMessage> Messages;
  static constexpr auto JsonFields() { return std::tuple{Field{"messages", &MessagesReply::Messages}}; }
};

// The JSON member "maps" fills Maps.
struct MapsReply {
  std::vector<MapInfo> Maps;
  static constexpr auto JsonFields() { return std::tuple{Field{"maps", &MapsReply::Maps}}; }
};

}  // namespace kyt::api
