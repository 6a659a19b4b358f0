#pragma once
// Finding a Warcraft III 1.27 installation: the user's chosen path or the game's registry entries,
// each checked for War3.exe and a Game.dll of version 1.27. Also the record of system operations
// that discovery and launching use, so that the logic runs with other implementations in tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.hpp"

namespace kyt::launcher {

// Texts of the failures; callers show them as they are.
extern const Error ErrNotFound;     // "没找到魔兽争霸 1.27"
extern const Error ErrNoWar3Exe;    // "目录里没有 War3.exe"
extern const Error ErrNoGameDll;    // "目录里没有 Game.dll"
extern const Error ErrNot127;       // "不是 1.27 版"
extern const Error ErrWindowsOnly;  // "只支持 Windows"

// A place where an installation may be.
struct Candidate {
  std::string Path;    // a folder or a file
  std::string Source;  // where the path came from
};

// A checked installation.
struct Install {
  std::string Dir;      // the game folder
  std::string Exe;      // full path of the game executable
  std::string Source;   // "setting", "hkcu_install", "hklm_game" or "hklm_install"
  std::string Version;  // file version of Game.dll
  friend bool operator==(const Install&, const Install&) = default;
};

// A started game: its process id and a function that blocks until it exits, giving the exit code
// (−1 when there is none) and an error only when waiting itself failed.
struct Started {
  uint32_t Pid = 0;
  std::function<std::pair<int, Status>()> Wait;
};

// The operating-system operations of discovery and launch; any of them may be absent.
struct System {
  std::function<std::vector<Candidate>()> Candidates;
  std::function<Result<std::string>(const std::string& path)> FileVersion;
  std::function<std::optional<uint32_t>()> Running;  // the game's process id when it runs
  std::function<Result<Started>(const Install&)> Start;
  std::function<int()> GamePort;                     // 0 when not set
  std::function<Result<std::string>()> LANName;
  std::function<Status(const std::string& name)> SetLANName;
};

// The operations of this system: everything on Windows; elsewhere only FileVersion, read from the
// file's own bytes.
System Default();

// Checks one candidate path; fails with a text for the user.
[[nodiscard]] Result<Install> Check(const System& sys, std::string_view path, std::string_view source);

struct Found {
  Install Best;
  std::vector<Install> All;
};
// The saved path when it is set (its failure is returned, never replaced), otherwise every
// registry candidate that passes, folders listed once; ErrNotFound when none does.
[[nodiscard]] Result<Found> Find(const System& sys, std::string_view saved);

// The file version of `path`, read from the PE image itself.
[[nodiscard]] Result<std::string> peFileVersion(const std::string& path);

}  // namespace kyt::launcher
