#pragma once
// The user's custom hotkeys (grid keys, item keys, key mappings), the key names that the client and
// the in-game key plug-in share, and the rules that bring user input into canonical form.

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/base/json_fields.hpp"

namespace kyt::war3keys {

// Pressing `From` (a key spec) acts as pressing `To` (a key name) in the game.
struct Mapping {
  std::string From;
  std::string To;

  friend bool operator==(const Mapping&, const Mapping&) = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field{"from", &Mapping::From}, json::Field{"to", &Mapping::To}};
  }
};

// The hotkey record kept under "keys" in the client settings file.
struct Settings {
  bool On = false;                      // master switch
  std::array<std::string, 12> Grid{};   // command-card buttons, index = column + 4 × row
  bool IgnoreOwn = false;               // leave the user's own CustomKeys.txt out
  std::array<std::string, 6> Items{};   // inventory slots 1 to 6
  bool ItemKeep = false;                // a letter item key also reaches the game as itself
  std::vector<Mapping> Map;             // in the user's order
  bool Probe = false;                   // the plug-in's address probe

  friend bool operator==(const Settings&, const Settings&) = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field{"on", &Settings::On, json::OmitEmpty},
                      json::Field{"grid", &Settings::Grid},
                      json::Field{"ignore_own", &Settings::IgnoreOwn, json::OmitEmpty},
                      json::Field{"items", &Settings::Items},
                      json::Field{"item_keep", &Settings::ItemKeep, json::OmitEmpty},
                      json::Field{"map", &Settings::Map, json::NullWhenEmpty},
                      json::Field{"probe", &Settings::Probe, json::OmitEmpty}};
  }
};

// The two switches of the in-game display passed to installation; not stored with the keys.
struct Overlay {
  bool Ping = false;  // latency in the frame-rate line
  bool FPS = false;   // keep the game's own frame-rate text
};

// One command of the game data and the grid positions of its buttons (−1: none).
struct Entry {
  std::string ID;
  int Slot = -1;
  int Research = -1;
  int Un = -1;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The canonical key name of `text` ("q" → "Q", "numpad5" → "Numpad5"), or "" when it names no key.
std::string KeyName(std::string_view text);
// The canonical key spec of `text` ("alt+ctrl+1" → "Ctrl+Alt+1"), or "" when it is not one.
std::string Spec(std::string_view text);
// The canonical copy of `s`: grid keys single letters, item specs and mappings canonical, invalid
// ones emptied or dropped.
Settings Normalized(Settings s);
// Every key used more than once among grid keys, item keys and mapping sources, sorted.
std::vector<std::string> Conflicts(const Settings& s);
// Grid keys used more than once, in the order of their second use.
std::vector<std::string> Duplicates(const Settings& s);
// True when no grid key is set.
bool Empty(const Settings& s);
// True when item keys, mappings or the probe need the key plug-in in the game.
bool NeedsPlugin(const Settings& s);

}  // namespace kyt::war3keys
