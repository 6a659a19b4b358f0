#include "client/realtime/room_state.hpp"

#include "internal/base/encoding.hpp"

namespace kyt::realtime {

namespace {
bool joinable(const std::string& state) { return state == "lobby" || state == "starting"; }
}  // namespace

void RoomState::close(const std::string& reason) {
  if (closed_.empty()) closed_ = reason;
}

void RoomState::Handle(const Msg& m) {
  std::lock_guard lock(mu_);
  if (m.Type == "connected") {
    fresh_ = true;
  } else if (m.Type == "hello") {
    // A hello is the lobby as it was when the channel connected. One from a connection older than
    // this state may predate joining the room, so only a connection made since tells the truth.
    if (!fresh_) return;
    for (const auto& r : m.Rooms) {
      if (r.ID != RoomID) continue;
      if (!joinable(r.State) || !r.Member(Self)) close("not_joinable");
      return;
    }
    close("room_gone");
  } else if (m.Type == "room.event") {
    if (!m.Event || m.Event->Room.ID != RoomID) return;
    const auto& e = *m.Event;
    if (e.Type == "room_closed") {
      close("room_closed");
    } else if (e.Type == "member_left" && e.Player == Self) {
      close(e.Reason == "kicked" ? "kicked" : "left");
    } else if (e.Type == "state_changed" && !joinable(e.Room.State)) {
      close(e.Room.State);
    }
  } else if (m.Type == "room.announce") {
    if (m.RoomID != RoomID) return;
    auto info = HexDecode(m.GameInfoHex);
    if (!info) return;
    ann_ = bridge::Announce{m.GameName, std::move(*info), m.Gateway};
  }
}

std::string RoomState::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

Result<bridge::Announce> RoomState::Fetch(const Context&) {
  std::lock_guard lock(mu_);
  if (!closed_.empty()) return Fail("{} ({})", bridge::ErrRoomClosed, closed_);
  if (ann_) return *ann_;
  return Fail(bridge::ErrNoAnnouncement);
}

void RoomState::Stop(const std::string& reason) {
  std::lock_guard lock(mu_);
  close(reason);
}

}  // namespace kyt::realtime
