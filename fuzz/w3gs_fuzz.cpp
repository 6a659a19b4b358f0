// Any bytes from the game or the platform through the bridge's packet readers: an answer, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/bridge/packets.hpp"
#include "proto/w3gs/w3gs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto g = kyt::w3gs::ParseGameInfo(bytes); g && 20 + g->GameName.size() < size - 2) {
    // With the name ending before the port field, a new port keeps the packet readable.
    auto moved = kyt::w3gs::WithPort(bytes, 4242);
    if (kyt::w3gs::ParseGameInfo(moved).value().Port != 4242) __builtin_trap();
  }
  auto f = kyt::bridge::frames(bytes);
  size_t total = f.rest.size();
  for (auto p : f.packets) total += p.size();
  if (total != bytes.size()) __builtin_trap();
  (void)kyt::bridge::chatText(bytes);
  (void)kyt::bridge::colourOf(bytes, size > 0 ? data[0] : 1, 0);
  auto chat = kyt::bridge::chatFromHost(1, 2, size % 2 == 0, bytes);
  if (kyt::bridge::frames(chat).packets.size() != 1) __builtin_trap();
  return 0;
}
