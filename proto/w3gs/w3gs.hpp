#pragma once
// The game announcement packets of Warcraft III's local-network protocol (W3GS): reading a
// GAMEINFO, giving it another port, and withdrawing it with DECREATEGAME.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.hpp"

namespace kyt::w3gs {

inline constexpr uint8_t kHeader = 0xF7;
inline constexpr uint8_t kGameInfo = 0x30;
inline constexpr uint8_t kDecreateGame = 0x33;

struct ParsedGameInfo {
  uint32_t Version = 0;
  uint32_t HostCounter = 0;
  uint32_t EntryKey = 0;
  std::string GameName;  // bytes, without the zero byte
  uint16_t Port = 0;
};

// Reads one GAMEINFO packet. Fails with "w3gs: not a GAMEINFO packet", "w3gs: declared length
// mismatch" or "w3gs: unterminated game name".
Result<ParsedGameInfo> ParseGameInfo(std::string_view packet);
// A copy of an accepted GAMEINFO whose last two bytes carry `port` (little-endian).
std::string WithPort(std::string_view packet, uint16_t port);
// The 8-byte DECREATEGAME for `hostCounter`.
std::string Decreate(uint32_t hostCounter);

// Little-endian helpers for packet building and reading.
inline void PutU16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
inline void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
inline uint32_t U32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

}  // namespace kyt::w3gs
