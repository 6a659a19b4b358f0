#pragma once
// The relay gateway's handshake: the record the bridge sends first on every gateway connection,
// and the one-byte answer.

#include <cstdint>
#include <string>

#include "internal/base/error.hpp"

namespace kyt::gw {

struct Hello {
  std::string Token;   // the player's join token for the room
  std::string ConnID;  // the connection id of the log lines

  // "KYTB", version 1, u16 big-endian token length, token, u8 id length, id. Fails with
  // "gw: field too long" for an empty or over-long token or an id over 32 bytes.
  Result<std::string> Encode() const;
};

enum Status : uint8_t {
  StatusOK = 0,
  StatusBadToken = 1,
  StatusRoomClosed = 2,
  StatusUnavailable = 3,
};

// "ok", "bad_token", "room_closed", "unavailable", or "status_N" for any other value.
std::string String(uint8_t status);

}  // namespace kyt::gw
