#pragma once
// The bridge's view of the game stream: splitting it into W3GS packets, finding the local player's
// colour in a slot table, reading typed chat and building injected chat lines.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyt::bridge {

struct Frames {
  std::vector<std::string_view> packets;  // whole packets from the front, in order
  std::string_view rest;                  // what is left for more input (or unsplit when out of step)
  bool outOfStep = false;                 // the stream does not start with a packet header
};

// Splits buffered stream bytes into whole packets.
Frames frames(std::string_view buffered);
// The colour of player `pid` in a slot table block, or `current` when not found.
uint8_t colourOf(std::string_view slotBlock, uint8_t pid, uint8_t current);
// The text of a CHAT_TO_HOST payload, empty when it carries none.
std::string chatText(std::string_view payload);
// One CHAT_FROM_HOST packet to and from `pid`: the lobby form, or the in-game form with the
// player's colour; the text is shortened to 254 or 127 bytes without cutting a character.
std::string chatFromHost(uint8_t pid, uint8_t colour, bool inGame, std::string_view text);

}  // namespace kyt::bridge
