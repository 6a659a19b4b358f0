/*
 * Reads a GAMEINFO announcement into its fields, copies one with a new trailing port, and builds
 * the DECREATEGAME that withdraws a game by host counter. ParseGameInfo checks size, header and id
 * before reading any field, so every fixed offset it reads lies inside the packet.
 */
#include "proto/w3gs/w3gs.hpp"

namespace kyt::w3gs {

Result<ParsedGameInfo> ParseGameInfo(std::string_view p) {
  if (p.size() < 45 || static_cast<uint8_t>(p[0]) != kHeader || static_cast<uint8_t>(p[1]) != kGameInfo) {
    return Fail("w3gs: not a GAMEINFO packet");
  }
  // The declared length in bytes 2-3 must equal the real size, so truncated or padded packets
  // fail.
  if (U16(p, 2) != p.size()) return Fail("w3gs: declared length mismatch");
  // The game name starts at offset 20 and ends at the first zero byte after it.
  auto zero = p.find('\0', 20);
  if (zero == std::string_view::npos) return Fail("w3gs: unterminated game name");
  ParsedGameInfo g;
  g.Version = U32(p, 8);
  g.HostCounter = U32(p, 12);
  g.EntryKey = U32(p, 16);
  g.GameName = std::string(p.substr(20, zero - 20));
  g.Port = U16(p, p.size() - 2);
  return g;
}

std::string WithPort(std::string_view packet, uint16_t port) {
  std::string out(packet);
  // Input shorter than two bytes comes back as an unchanged copy.
  if (out.size() >= 2) {
    out[out.size() - 2] = static_cast<char>(port & 0xFF);
    out[out.size() - 1] = static_cast<char>(port >> 8);
  }
  return out;
}

std::string Decreate(uint32_t hostCounter) {
  // The length field 8,0 is little-endian 8: four header bytes plus the four-byte host counter.
  std::string out{static_cast<char>(kHeader), static_cast<char>(kDecreateGame), 8, 0};
  PutU32(out, hostCounter);
  return out;
}

}  // namespace kyt::w3gs
