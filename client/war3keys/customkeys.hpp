#pragma once
// CustomKeys.txt: the command-card positions read from the game's archives, the generated file
// with the user's grid keys and their own file merged in, the backup that keeps their own file
// safe, and grid keys derived back from an own file.

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/war3keys/keys.hpp"
#include "internal/base/error.hpp"

namespace kyt::war3keys {

inline constexpr std::string_view kCustomKeys = "CustomKeys.txt";
inline constexpr std::string_view kBackupSuffix = ".kyt-bak";
inline constexpr std::string_view kTempSuffix = ".kyt-tmp";
// A CustomKeys.txt that begins with these bytes was written by the client.
inline constexpr std::string_view kOwnMarker = "// 由 Tavro 对战平台写入";

// What one installation or removal did; logged by the launcher.
struct KeysInstallResult {
  int Entries = 0;       // sections in the written CustomKeys.txt
  bool BackedUp = false;  // the user's own file was moved to the backup in this run
  bool Own = false;       // the user's own settings were merged in
  bool Removed = false;   // the client's CustomKeys.txt was deleted
  bool Restored = false;  // the backup was moved back
  std::string Plugin;     // "installed", "kept", "removed" or ""
  int Rules = 0;          // item keys plus mappings written for the plug-in
};

// Whether the game folder has the client's CustomKeys.txt, and whether the user has one of their own.
struct KeysState {
  bool Active = false;
  bool Own = false;
};

// The command-card entries of the game data in `dir`; archive and file-system errors pass through.
[[nodiscard]] Result<std::vector<Entry>> Load(const std::filesystem::path& dir);
// How installCustomKeys and Import obtain the entries; tests may replace it.
extern std::function<Result<std::vector<Entry>>(const std::filesystem::path&)> LoadEntries;

// The complete new CustomKeys.txt for `entries`, the user's own file `own` and `settings`.
std::string Generate(const std::vector<Entry>& entries, std::string_view own, const Settings& settings);

// Grid keys derived from the user's own CustomKeys.txt (in place or in the backup); nothing is written.
[[nodiscard]] Result<std::array<std::string, 12>> Import(const std::filesystem::path& dir);
// The state of the CustomKeys.txt files in `dir`.
KeysState State(const std::filesystem::path& dir);

// --- Used by the plug-in installation and the tests ------------------------------------------------

// One bracketed section of a hotkey or game data text.
struct Section {
  std::string id;
  std::vector<std::pair<std::string, std::string>> keys;

  // The value of the first key equal to `key` without regard to case, or "".
  std::string get(std::string_view key) const;
  // Replaces the first such value (the key keeps its spelling) or appends the pair.
  void set(std::string_view key, std::string_view value);
};

// The sections of a hotkey or game data text; never fails.
std::vector<Section> parse(std::string_view text);
// The grid index of a button position "x,y", or −1.
int slot(std::string_view text);
// Writes CustomKeys.txt for `settings`, moving the user's own file to the backup first.
std::pair<KeysInstallResult, Status> installCustomKeys(const std::filesystem::path& dir, const Settings& settings);
// Deletes the client's CustomKeys.txt and puts the user's own file back.
std::pair<KeysInstallResult, Status> removeCustomKeys(const std::filesystem::path& dir);
// Replaces `path` with `bytes` through a temporary file, so readers never see a partial file.
[[nodiscard]] Status writeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kyt::war3keys
