#pragma once
// Win32 operations around the game: its registry entries, file versions, finding and starting the
// game process. Windows only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.hpp"

namespace kyt::winapi {

struct RegCandidate {
  std::string path;
  std::string source;
};

// The game folders named in the registry, in order: HKCU InstallPath ("hkcu_install"), the folder of
// HKLM GamePath ("hklm_game"), HKLM InstallPath ("hklm_install"), both HKLM in the 32-bit view.
std::vector<RegCandidate> registryCandidates();
// The fixed file version of `path` (UTF-8) as "a.b.c.d"; "no version resource" without one.
[[nodiscard]] Result<std::string> fileVersion(const std::string& path);
// The process id of the first process named war3.exe (any case), if one runs.
std::optional<uint32_t> running();

struct Process {
  uint32_t pid = 0;
  // Blocks until the process ends: its exit code (−1 when none is available), an error only when
  // waiting failed.
  std::function<std::pair<int, Status>()> wait;
};
// Starts `exe` without arguments in `dir`, in a new process group and without a console.
[[nodiscard]] Result<Process> start(const std::string& exe, const std::string& dir);

// The game's configured LAN port ("netgameport", a number or a text), 0 when unset or invalid.
int gamePort();
// The game's LAN player name ("userlocal"), as the bytes stored.
[[nodiscard]] Result<std::string> lanName();
// Stores `name`'s bytes as "userlocal", unconverted, as the game reads them.
[[nodiscard]] Status setLANName(const std::string& name);

// The registry key of the game's settings under HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t* kWar3Key = L"Software\\Blizzard Entertainment\\Warcraft III";

}  // namespace kyt::winapi
