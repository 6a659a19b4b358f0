/*
 * Reads and writes the settings JSON in a given folder. LoadSettings treats a missing file as
 * defaults and otherwise returns whatever FromJson decoded together with its status; SaveSettings
 * creates the folder and writes the whole file atomically.
 */
#include "client/launcher/settings.hpp"

#include <system_error>

#include "internal/base/atomic_file.hpp"
#include "internal/base/file.hpp"
#include "internal/base/path.hpp"

namespace kyt::launcher {

namespace fs = std::filesystem;

std::pair<Settings, Status> LoadSettings(const fs::path& folder) {
  Settings s;
  auto text = ReadFile(folder / std::string(kSettingsFile));
  if (!text) {
    if (Is(text.error(), ErrNotExist)) return {s, Ok()};
    return {s, Fail(text.error())};
  }
  auto j = json::Parse(*text);
  if (!j) return {s, Fail(j.error())};
  auto read = json::FromJson(*j, s);
  return {s, read};
}

Status SaveSettings(const fs::path& folder, const Settings& s) {
  // Created owner-only: the folder also holds the saved session.
  TRY(MakeDirs(folder, fs::perms::owner_all));
  // Two-space indent, non-ASCII text kept as UTF-8, and invalid UTF-8 replaced instead of
  // throwing.
  std::string text = json::ToJson(s).dump(2, ' ', false, json::OJson::error_handler_t::replace) + "\n";
  return WriteFileAtomic(folder / std::string(kSettingsFile), text, {.suffix = ".tmp", .perms = fs::perms(0600)});
}

}  // namespace kyt::launcher
