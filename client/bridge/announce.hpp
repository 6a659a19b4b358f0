#pragma once
// What the bridge announces on the local network, where it gets it from, and the errors by which
// a source tells the bridge to stop.

#include <string>

#include "internal/base/context.hpp"
#include "internal/base/error.hpp"

namespace kyt::bridge {

extern const Error ErrRoomClosed;      // "bridge: room is no longer joinable"
extern const Error ErrTokenRefused;    // "bridge: token refused"
extern const Error ErrNoAnnouncement;  // "bridge: no announcement yet"

struct Announce {
  std::string GameName;
  std::string GameInfo;  // the game-info packet, raw bytes
  std::string Gateway;   // gateway address
};

// Where the bridge gets the current announcement. Thread safety: Fetch is called from the
// bridge's tasks.
class Source {
 public:
  virtual ~Source() = default;
  // The current announcement, or ErrRoomClosed (possibly wrapped), ErrTokenRefused,
  // ErrNoAnnouncement or another failure. Never waits.
  virtual Result<Announce> Fetch(const Context& ctx) = 0;
};

}  // namespace kyt::bridge
