// Any reply body read as every platform record: a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/api/error.hpp"
#include "client/api/records.hpp"

namespace {

template <class... T>
void decodeAll(const kyt::json::Json& j) {
  ((void)[&] {
    T value{};
    if (kyt::json::FromJson(j, value)) (void)kyt::json::Encode(value);
  }(), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = kyt::json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  using namespace kyt::api;
  decodeAll<Room, Member, Team, Computer, User, Session, Join, ChatMessage, Stats, StatsUser, WinLoss, GameSummary,
            GamePlayer, Avatar, Avatars, MapInfo, Route, RoomReply, RoomJoinReply, MessageReply, MessagesReply,
            MapsReply, std::vector<Route>, Error>(*parsed);
  return 0;
}
