#pragma once
// Bringing a game folder in line with the hotkey settings before a launch: CustomKeys.txt, the
// in-game key plug-in "KYTKeys.mix" and its configuration "KYTKeys.ini".

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "client/war3keys/customkeys.hpp"
#include "client/war3keys/keys.hpp"
#include "internal/base/error.hpp"

namespace kyt::war3keys {

inline constexpr std::string_view kPluginFile = "KYTKeys.mix";
inline constexpr std::string_view kIniFile = "KYTKeys.ini";
inline constexpr std::string_view kPluginLog = "KYTKeys.log";

// Writes or removes CustomKeys.txt, then places or removes the plug-in and writes its
// configuration. The result says what was done, also when the error is set.
std::pair<KeysInstallResult, Status> Install(const std::filesystem::path& dir, bool ping, bool fps,
                                             const Settings& settings);
// Whether the plug-in file is in the game folder (its content is not compared).
bool PluginInstalled(const std::filesystem::path& dir);
// Writes KYTKeys.ini for `settings`; returns the number of item keys plus mappings written.
[[nodiscard]] Result<int> WriteIni(const std::filesystem::path& dir, bool ping, bool fps, const Settings& settings);

// The text of KYTKeys.ini for the normalised `settings`, and its number of rules.
std::pair<std::string, int> iniText(bool ping, bool fps, const Settings& settings);

struct PluginOutcome {
  std::string state;  // "installed", "kept", "removed" or ""
  int rules = 0;
  Status status;
};
// Places the built-in plug-in unless the same bytes are there, then writes the configuration.
PluginOutcome installPlugin(const std::filesystem::path& dir, bool ping, bool fps, const Settings& settings);
// Deletes the plug-in with its configuration and log; nothing happens when it is not there.
PluginOutcome removePlugin(const std::filesystem::path& dir);

}  // namespace kyt::war3keys
