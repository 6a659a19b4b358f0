#pragma once
// What the App's source files share: the play record and small helpers.

#include <memory>
#include <string>
#include <vector>

#include "client/api/requests.hpp"
#include "client/gui/app.hpp"
#include "client/realtime/room_state.hpp"

namespace kyt::gui {

// The room the user is in and the game that belongs to it.
struct App::play {
  std::string roomID;
  std::string gameName;
  std::shared_ptr<realtime::RoomState> state;
  CancelFunc cancel;  // ends the play's scope, which stops its bridge
  Context ctx = Context::Background();
  Signal joined;
  std::vector<int64_t> missing;  // guarded by App::mu_
  std::string war3;              // guarded by App::mu_
};

// The server's error code of `err`, or "network" when no server error came back.
std::string reasonOf(const Error& err);

// `err` as the user's message, for the page.
Error userError(const Error& err);

}  // namespace kyt::gui
