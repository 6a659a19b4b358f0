#pragma once
// The client's settings file "settings.json": where the game is, launch and join choices, the
// enhancement and hotkey settings, the in-game latency display and the preferred relay route.

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>

#include "client/rampart/rampart.hpp"
#include "client/war3keys/keys.hpp"
#include "internal/base/error.hpp"
#include "internal/base/json_fields.hpp"

namespace kyt::launcher {

inline constexpr std::string_view kSettingsFile = "settings.json";

// Every zero value is the normal choice, so a missing file or key means the defaults.
struct Settings {
  std::string War3Path;  // the chosen game folder or executable; empty means search
  bool NoAutoLaunch = false;
  bool NoAutoJoin = false;
  rampart::Settings Helper;
  war3keys::Settings Keys;
  bool NoGamePing = false;
  std::string Route;  // preferred relay route id; empty means automatic

  friend bool operator==(const Settings&, const Settings&) = default;
  static constexpr auto JsonFields() {
    using json::Field, json::OmitEmpty;
    return std::tuple{Field{"war3_path", &Settings::War3Path, OmitEmpty},
                      Field{"no_auto_launch", &Settings::NoAutoLaunch, OmitEmpty},
                      Field{"no_auto_join", &Settings::NoAutoJoin, OmitEmpty},
                      Field{"helper", &Settings::Helper},
                      Field{"keys", &Settings::Keys},
                      Field{"no_game_ping", &Settings::NoGamePing, OmitEmpty},
                      Field{"route", &Settings::Route, OmitEmpty}};
  }
};

// The settings in `folder`: defaults when the file is missing; on a read or decoding error the
// defaults plus what was decoded, together with the error.
std::pair<Settings, Status> LoadSettings(const std::filesystem::path& folder);
// Writes the settings (two-space JSON) through "settings.json.tmp", so a reader never sees a partial
// file; the folder is created owner-only, the file is readable by the owner only.
[[nodiscard]] Status SaveSettings(const std::filesystem::path& folder, const Settings& settings);

}  // namespace kyt::launcher
