/*
 * Parses and builds the W3GS packets the bridge looks into, as stateless free functions. frames
 * splits buffered bytes into whole packets by the 16-bit length at offset 2, returning views into
 * its input, so the caller's buffer must outlive the result. colourOf scans 9-byte slot records,
 * chatText pulls the text from a chat payload, and chatFromHost builds a chat packet with a
 * UTF-8-safe length limit.
 */
#include "client/bridge/packets.hpp"

#include "proto/w3gs/w3gs.hpp"

namespace kyt::bridge {

Frames frames(std::string_view b) {
  Frames out;
  while (b.size() >= 4) {
    uint16_t len = w3gs::U16(b, 2);
    // A wrong first byte or a length below 4 marks the stream out of step and stops; a length
    // under 4 could never advance the loop, and `rest` keeps the unsplit bytes.
    if (static_cast<uint8_t>(b[0]) != w3gs::kHeader || len < 4) {
      out.outOfStep = true;
      break;
    }
    // A partial packet stays in `rest` until more input arrives.
    if (b.size() < len) break;
    out.packets.push_back(b.substr(0, len));
    b.remove_prefix(len);
  }
  out.rest = b;
  return out;
}

uint8_t colourOf(std::string_view block, uint8_t pid, uint8_t current) {
  if (pid == 0 || block.empty()) return current;
  size_t count = static_cast<uint8_t>(block[0]);
  // Records start at offset 1 with the pid at +0 and the colour at +5; the bound stops at the last
  // whole record, so a count of 12 in 40 bytes reads 4 records (1 + 9 × 5 = 46 > 40).
  for (size_t i = 0; i < count && 1 + 9 * (i + 1) <= block.size(); ++i) {
    size_t at = 1 + 9 * i;
    if (static_cast<uint8_t>(block[at]) == pid) return static_cast<uint8_t>(block[at + 5]);
  }
  return current;
}

std::string chatText(std::string_view p) {
  if (p.empty()) return "";
  // The payload is a recipient count, that many pids, the sender pid, then the flag at n + 2.
  size_t n = static_cast<uint8_t>(p[0]);
  if (p.size() < n + 3) return "";
  uint8_t flag = static_cast<uint8_t>(p[n + 2]);
  size_t start = n + 3;
  // Flag 0x20 carries 4 more bytes before the text; any flag other than 0x10 or 0x20 carries no
  // text.
  if (flag == 0x20) {
    if (p.size() < start + 4) return "";
    start += 4;
  } else if (flag != 0x10) {
    return "";
  }
  auto text = p.substr(start);
  return std::string(text.substr(0, text.find('\0')));
}

std::string chatFromHost(uint8_t pid, uint8_t colour, bool inGame, std::string_view text) {
  size_t limit = inGame ? 127 : 254;
  if (text.size() > limit) {
    size_t cut = limit;
    // Step back over continuation bytes to the start of the character that would be cut.
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  std::string p{static_cast<char>(w3gs::kHeader), 0x0F, 0, 0, 0x01, static_cast<char>(pid), static_cast<char>(pid),
                static_cast<char>(inGame ? 0x20 : 0x10)};
  if (inGame) {
    p += static_cast<char>(colour + 3);
    p.append(3, '\0');
  }
  p += text;
  p += '\0';
  // The length is written little-endian only once the body is complete.
  p[2] = static_cast<char>(p.size() & 0xFF);
  p[3] = static_cast<char>(p.size() >> 8);
  return p;
}

}  // namespace kyt::bridge
