#pragma once
// The enhancement plug-in in the game folder: the user's enhancement settings, placing and removing
// the three plug-in files, and the Rampart.ini that configures the plug-in.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/error.hpp"
#include "internal/base/json_fields.hpp"

namespace kyt::rampart {

// The plug-in version written to Rampart.ini and logged by the launcher.
inline constexpr std::string_view kVersion = "v1.21-20261104";
inline constexpr std::string_view kIniFile = "Rampart.ini";
// Another party's wide-screen plug-in; with it, automatic wide screen stays off.
inline constexpr std::string_view kRenderEdge = "RenderEdge_Widescreen.mix";

// The user's enhancement choices, stored under "helper"; every zero value keeps an enhancement on.
struct Settings {
  bool Off = false;
  int64_t CameraDistance = 0;  // game units; 0 = the game's 1650
  bool HideFPS = false;
  int64_t MaxFPS = 0;          // 0 = 165
  std::string WideScreen;      // "on", "off" or "" (automatic)
  bool NoManaBar = false;
  bool NoAutoReplay = false;
  bool NoMute = false;

  friend bool operator==(const Settings&, const Settings&) = default;
  static constexpr auto JsonFields() {
    using json::Field, json::OmitEmpty;
    return std::tuple{Field{"off", &Settings::Off, OmitEmpty},
                      Field{"camera_distance", &Settings::CameraDistance, OmitEmpty},
                      Field{"hide_fps", &Settings::HideFPS, OmitEmpty},
                      Field{"max_fps", &Settings::MaxFPS, OmitEmpty},
                      Field{"wide_screen", &Settings::WideScreen, OmitEmpty},
                      Field{"no_mana_bar", &Settings::NoManaBar, OmitEmpty},
                      Field{"no_auto_replay", &Settings::NoAutoReplay, OmitEmpty},
                      Field{"no_mute", &Settings::NoMute, OmitEmpty}};
  }
};

// What one Install or Remove did; names are bare file names.
struct InstallResult {
  std::vector<std::string> InstalledFiles;
  std::vector<std::string> ReplacedFiles;
  std::vector<std::string> KeptFiles;
  std::vector<std::string> RemovedFiles;
  bool WideScreen = false;  // the value written to Rampart.ini
  bool RenderEdge = false;  // RenderEdge_Widescreen.mix is in the folder
};

// The settings with defaults filled in and values brought into range.
Settings Normalized(Settings s);
// Brings the game folder in line with `settings`; on an error the result holds what was done.
std::pair<InstallResult, Status> Install(const std::filesystem::path& dir, const Settings& settings);
// Takes the client's plug-in files and Rampart.ini out of the folder; other files stay.
std::pair<InstallResult, Status> Remove(const std::filesystem::path& dir);
// True when all three plug-in files have exactly the client's content.
bool Installed(const std::filesystem::path& dir);
// The text of Rampart.ini for normalised `settings` and the resolved wide-screen flag.
std::string INI(const Settings& settings, bool wideScreen);
// Replaces `path` with `bytes` through a temporary file.
[[nodiscard]] Status writeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kyt::rampart
