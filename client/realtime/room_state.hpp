#pragma once
// One room's state as the realtime channel reports it: the latest announcement of its hosted game
// and the first reason why it can no longer be joined. The bridge's announcement source.

#include <mutex>
#include <optional>
#include <string>

#include "client/bridge/announce.hpp"
#include "client/realtime/msg.hpp"

namespace kyt::realtime {

// Thread safety: all members may be called from any thread; none blocks.
class RoomState : public bridge::Source {
 public:
  RoomState(std::string roomID, int64_t self) : RoomID(std::move(roomID)), Self(self) {}

  // Updates the state from one realtime message (messages about other rooms are ignored).
  void Handle(const Msg& m);
  // The closing reason, empty while the room is joinable.
  std::string Closed() const;
  // The current announcement; ErrRoomClosed wrapped with the reason once closed, or
  // ErrNoAnnouncement while none arrived.
  Result<bridge::Announce> Fetch(const Context& ctx) override;
  // Closes with `reason` unless already closed.
  void Stop(const std::string& reason);

  const std::string RoomID;
  const int64_t Self;

 private:
  void close(const std::string& reason);  // with mu_ held

  mutable std::mutex mu_;
  std::optional<bridge::Announce> ann_;
  std::string closed_;
  bool fresh_ = false;  // the channel connected since this state was made
};

}  // namespace kyt::realtime
