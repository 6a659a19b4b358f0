/*
 * Builds the byte strings of the W3GS packets a simulated host sends, plus the REQJOIN a client
 * sends. Each builder assembles a body and hands it to Packet, which adds the header with the
 * total length. GameInfo passes its embedded stat block through EncodeStatString, and both slot
 * packets share SlotBlock.
 */
#include "devserver/w3gs_host.hpp"

#include "proto/w3gs/w3gs.hpp"

namespace kyt::devserver::w3 {

using w3gs::PutU16;
using w3gs::PutU32;

namespace {
// This fixed address block is reused by SlotInfoJoin, PlayerInfo and ReqJoin: eight set bytes
// followed by eight zero bytes, sixteen in all.
std::string sockaddr() {
  std::string sa{2, 0, 0x17, static_cast<char>(0xE0), 127, 0, 0, 1};
  sa.append(8, '\0');
  return sa;
}
}  // namespace

std::string Packet(uint8_t id, std::string_view body) {
  // The two length bytes are placeholders until the body is appended.
  std::string p{static_cast<char>(0xF7), static_cast<char>(id), 0, 0};
  p += body;
  // The length includes the 4-byte header and is stored low byte first, so a 10-byte body gives
  // 14, 0.
  p[2] = static_cast<char>(p.size() & 0xFF);
  p[3] = static_cast<char>(p.size() >> 8);
  return p;
}

std::string EncodeStatString(std::string_view raw) {
  std::string out;
  // Each group of up to 7 bytes becomes a mask byte followed by the group with every byte made
  // odd. An even byte is raised by one and keeps its mask bit clear, while an odd byte is kept and
  // sets bit k+1. Bit 0 is always set, so no output byte is zero. Example: 00 03 → 05 01 03.
  for (size_t i = 0; i < raw.size(); i += 7) {
    auto group = raw.substr(i, 7);
    uint8_t mask = 1;
    std::string bytes;
    for (size_t k = 0; k < group.size(); ++k) {
      auto b = static_cast<uint8_t>(group[k]);
      if (b % 2 == 0) {
        bytes += static_cast<char>(b + 1);
      } else {
        bytes += static_cast<char>(b);
        mask |= static_cast<uint8_t>(1 << (k + 1));
      }
    }
    out += static_cast<char>(mask);
    out += bytes;
  }
  return out;
}

std::string GameInfo(uint32_t hostCounter, uint32_t entryKey, const std::string& gameName, const std::string& hostName,
                     uint32_t players, uint32_t slots, uint16_t port) {
  std::string stat;
  PutU32(stat, 0x00064802);
  stat += '\0';
  PutU16(stat, 116);
  PutU16(stat, 84);
  PutU32(stat, 0x5A5A5A5A);
  stat += "Maps\\Tavro\\Tavro.w3x";
  stat += '\0';
  stat += hostName;
  stat += '\0';
  stat += '\0';
  std::string body = "PX3W";
  PutU32(body, 27);
  PutU32(body, hostCounter);
  PutU32(body, entryKey);
  body += gameName;
  body += '\0';
  body += '\0';
  // Encoding leaves the stat block without zero bytes, so it can sit between zero-terminated
  // fields.
  body += EncodeStatString(stat);
  body += '\0';
  PutU32(body, 12);
  PutU32(body, 1);
  PutU32(body, players);
  PutU32(body, slots);
  PutU32(body, 0);
  PutU16(body, port);
  return Packet(0x30, body);
}

std::string SlotBlock(const std::vector<Slot>& slots) {
  // One count byte comes first, then nine bytes per slot.
  std::string b{static_cast<char>(slots.size())};
  for (const auto& s : slots) {
    b += std::string{static_cast<char>(s.pid), 100, 2, 0, static_cast<char>(s.team), static_cast<char>(s.colour),
                     0x60, 1, 100};
  }
  PutU32(b, 0x12345678);
  b += '\x03';
  b += static_cast<char>(slots.size());
  return b;
}

std::string SlotInfoJoin(const std::vector<Slot>& slots, uint8_t pid) {
  auto block = SlotBlock(slots);
  std::string body;
  // Both slot packets prefix the block with its own 16-bit length.
  PutU16(body, static_cast<uint16_t>(block.size()));
  body += block;
  body += static_cast<char>(pid);
  body += sockaddr();
  return Packet(0x04, body);
}

std::string SlotInfo(const std::vector<Slot>& slots) {
  auto block = SlotBlock(slots);
  std::string body;
  PutU16(body, static_cast<uint16_t>(block.size()));
  body += block;
  return Packet(0x09, body);
}

std::string PlayerInfo(uint8_t pid, const std::string& name) {
  std::string body;
  PutU32(body, 2);
  body += static_cast<char>(pid);
  body += name;
  body += '\0';
  body += std::string("\x01\x00", 2);
  body += sockaddr();
  body += std::string(16, '\0');
  return Packet(0x06, body);
}

std::string ReqJoin(uint32_t hostCounter, uint32_t entryKey, const std::string& name) {
  std::string body;
  PutU32(body, hostCounter);
  PutU32(body, entryKey);
  body += '\0';
  PutU16(body, 6112);
  PutU32(body, 1);
  body += name;
  body += '\0';
  body += std::string("\x01\x00", 2);
  body += sockaddr();
  return Packet(0x1E, body);
}

std::string Chat(uint8_t id, const std::vector<uint8_t>& to, uint8_t from, bool inGame, const std::string& text) {
  // The body is the recipient count and ids, the sender, a flag byte chosen by inGame, four zero
  // bytes only in game, then zero-terminated text. Example: to {2,3}, from 1, not in game, "hi" →
  // 02 02 03 01 10 'h' 'i' 00.
  std::string body{static_cast<char>(to.size())};
  for (auto p : to) body += static_cast<char>(p);
  body += static_cast<char>(from);
  body += static_cast<char>(inGame ? 0x20 : 0x10);
  if (inGame) body += std::string(4, '\0');
  body += text;
  body += '\0';
  return Packet(id, body);
}

}  // namespace kyt::devserver::w3
