/*
 * Declares Event and Msg, each with a JsonFields table that maps members to JSON keys;
 * json::Encode and Decode use these tables for frames in both directions. A Msg may embed an Event
 * for room changes. The client also builds local messages ("connected", "disconnected", "rtt",
 * "ping") from the same record. Err is absent from the table, so it never travels in JSON.
 */
#pragma once
// The realtime channel's message record, in both directions, and the room event it may carry.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "client/api/records.hpp"
#include "internal/base/error.hpp"

namespace kyt::realtime {

using json::Field;
using json::OmitEmpty;

// type and room are always written; player, reason and missing are left out when zero or empty.
struct Event {
  std::string Type;
  api::Room Room;
  int64_t Player = 0;
  std::string Reason;
  std::vector<int64_t> Missing;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"type", &Event::Type}, Field{"room", &Event::Room},
                      Field{"player", &Event::Player, OmitEmpty}, Field{"reason", &Event::Reason, OmitEmpty},
                      Field{"missing", &Event::Missing, OmitEmpty}};
  }
};

// One message. Every member is optional; which ones a message carries depends on its type.
struct Msg {
  // The only Msg member without OmitEmpty, so every encoded message carries "type".
  std::string Type;
  std::optional<api::User> User;
  std::vector<api::Room> Rooms;
  int64_t Online = 0;
  std::vector<api::User> Users;
  // With OmitEmpty a false On is left out, so on the wire it reads the same as an absent key.
  bool On = false;
  std::optional<realtime::Event> Event;
  std::string RoomID;
  std::string GameName;
  std::string GameInfoHex;
  std::string Gateway;
  std::optional<api::ChatMessage> Message;
  int64_t Player = 0;
  // A ping carries the last measured trip, and a local "rtt" message carries the new one.
  int64_t RTTMs = 0;
  // The ping number and its pong echo. Zero is left out, and Pinger numbers start at 1.
  int64_t Seq = 0;
  std::optional<kyt::Error> Err;  // only in the local "disconnected" message; never in JSON

  static constexpr auto JsonFields() {
    return std::tuple{Field{"type", &Msg::Type},
                      Field{"user", &Msg::User, OmitEmpty},
                      Field{"rooms", &Msg::Rooms, OmitEmpty},
                      Field{"online", &Msg::Online, OmitEmpty},
                      Field{"users", &Msg::Users, OmitEmpty},
                      Field{"on", &Msg::On, OmitEmpty},
                      Field{"event", &Msg::Event, OmitEmpty},
                      Field{"room_id", &Msg::RoomID, OmitEmpty},
                      Field{"game_name", &Msg::GameName, OmitEmpty},
                      Field{"gameinfo_hex", &Msg::GameInfoHex, OmitEmpty},
                      Field{"gateway", &Msg::Gateway, OmitEmpty},
                      Field{"message", &Msg::Message, OmitEmpty},
                      Field{"player", &Msg::Player, OmitEmpty},
                      Field{"rtt_ms", &Msg::RTTMs, OmitEmpty},
                      Field{"seq", &Msg::Seq, OmitEmpty}};
  }
};

}  // namespace kyt::realtime
