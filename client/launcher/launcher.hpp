#pragma once
// Launching Warcraft III for a game: the player's platform name into the game's LAN name setting,
// the enhancement plug-in and hotkeys brought in line, the game started and its exit logged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/launcher/install.hpp"
#include "client/rampart/rampart.hpp"
#include "client/war3keys/keys.hpp"
#include "internal/logx/logx.hpp"

namespace kyt::launcher {

struct LaunchResult {
  uint32_t Pid = 0;
  bool AlreadyRunning = false;
  bool NameLater = false;  // the name was changed now but counts from the game's next start
  Status HelperErr;        // the enhancement installation failed; the game was started all the same
  Status KeysErr;          // the hotkey installation failed; the game was started all the same
  Status Err;              // the game was not started
};

struct Launcher {
  System Sys;
  logx::Logger Log;
  std::string Name;                         // the platform user name; empty leaves the game's alone
  std::optional<rampart::Settings> Helper;  // absent: do not touch the enhancement plug-in
  std::optional<war3keys::Settings> Keys;   // absent: no hotkey changes
  war3keys::Overlay Overlay;

  // Starts the game of `inst` unless it already runs. The exit is logged by a task of its own.
  LaunchResult Launch(const Install& inst);

  // Writes the game's LAN name when it differs; true when it was changed now.
  bool setName();
  Status applyHelper(const std::string& dir);
  Status applyKeys(const std::string& dir);
};

// The name as the game can hold it: at most 15 bytes, never splitting a UTF-8 character.
std::string GameName(std::string_view name);

}  // namespace kyt::launcher
