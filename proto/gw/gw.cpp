/*
 * Builds the gateway hello record and names the one-byte status codes.
 */
#include "proto/gw/gw.hpp"

namespace kyt::gw {

Result<std::string> Hello::Encode() const {
  if (Token.empty() || Token.size() > 1024 || ConnID.size() > 32) return Fail("gw: field too long");
  std::string out = "KYTB";
  out += '\x01';
  // The token length is written as two bytes, high byte first, so 1024 becomes 0x04 0x00. The id
  // length fits one byte because it is capped at 32.
  out += static_cast<char>(Token.size() >> 8);
  out += static_cast<char>(Token.size() & 0xFF);
  out += Token;
  out += static_cast<char>(ConnID.size());
  out += ConnID;
  return out;
}

std::string String(uint8_t status) {
  switch (status) {
    case StatusOK: return "ok";
    case StatusBadToken: return "bad_token";
    case StatusRoomClosed: return "room_closed";
    case StatusUnavailable: return "unavailable";
    default: return fmt::format("status_{}", status);
  }
}

}  // namespace kyt::gw
