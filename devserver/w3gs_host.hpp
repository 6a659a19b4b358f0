#pragma once
// W3GS packets of the hosted-game side, for the development server's simulated host and the fake
// LAN game of the tests: building what a host sends and reading what a client sends.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyt::devserver::w3 {

struct Slot {
  uint8_t pid = 0;
  uint8_t team = 0;    // 12 for a referee
  uint8_t colour = 0;  // 0-11
};

std::string Packet(uint8_t id, std::string_view body);
// GAMEINFO of a TFT 1.27 custom game.
std::string GameInfo(uint32_t hostCounter, uint32_t entryKey, const std::string& gameName, const std::string& hostName,
                     uint32_t players, uint32_t slots, uint16_t port);
// The slot table block (also inside SLOTINFOJOIN and SLOTINFO).
std::string SlotBlock(const std::vector<Slot>& slots);
std::string SlotInfoJoin(const std::vector<Slot>& slots, uint8_t pid);
std::string SlotInfo(const std::vector<Slot>& slots);
std::string PlayerInfo(uint8_t pid, const std::string& name);
// REQJOIN as a client sends it.
std::string ReqJoin(uint32_t hostCounter, uint32_t entryKey, const std::string& name);
// CHAT_TO_HOST (client) or CHAT_FROM_HOST (host) with the same layout.
std::string Chat(uint8_t id, const std::vector<uint8_t>& to, uint8_t from, bool inGame, const std::string& text);

// The encoded stat string (bytes without zero bytes) of `raw`.
std::string EncodeStatString(std::string_view raw);

}  // namespace kyt::devserver::w3
