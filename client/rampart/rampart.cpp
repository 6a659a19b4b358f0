/*
 * Installs, removes and checks the client's game enhancement plug-in in a game folder. Install
 * normalizes the settings, then for each of the three embedded files keeps an identical copy,
 * backs up a file the client did not make and writes its own, and finally writes the INI from the
 * settings; with Off set it hands over to Remove. Remove deletes only files byte-identical to the
 * embedded ones and an INI starting with the client's header. Writes go through atomic temporary
 * files.
 */
#include "client/rampart/rampart.hpp"

#include <algorithm>
#include <system_error>

#include "client/resources/resources.hpp"
#include "internal/base/atomic_file.hpp"
#include "internal/base/file.hpp"
#include "internal/base/path.hpp"

namespace kyt::rampart {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIniHeader = "# 由 Tavro 对战平台写入";
constexpr std::string_view kBackupSuffix = ".kyt-bak";

struct PluginFile {
  std::string_view name;
  std::string_view (*bytes)();
};

// Always handled in this order: the loader, the plug-in, the Direct3D library.
constexpr PluginFile kFiles[] = {
    {"RampartLoader.mix", resources::RampartLoader},
    {"Rampart.dll", resources::RampartPlugin},
    {"d3d9.dll", resources::D3D9Forwarder},
};

Error removeError(const fs::path& p, std::error_code ec) { return Errorf("remove {}: {}", PathUtf8(p), ec.message()); }

}  // namespace

Settings Normalized(Settings s) {
  // Zero means unset and takes the default before clamping: MaxFPS 0 becomes 165, 500 becomes 300
  // and 10 becomes 30; camera distance stays between 100 and 5000.
  if (s.CameraDistance == 0) s.CameraDistance = 1650;
  s.CameraDistance = std::clamp<int64_t>(s.CameraDistance, 100, 5000);
  if (s.MaxFPS == 0) s.MaxFPS = 165;
  s.MaxFPS = std::clamp<int64_t>(s.MaxFPS, 30, 300);
  // Any other WideScreen value becomes empty, which Install treats as automatic.
  if (s.WideScreen != "on" && s.WideScreen != "off") s.WideScreen.clear();
  return s;
}

// The first line begins with kIniHeader, which Remove checks before deleting the INI; lines end in
// CRLF and the No and Hide flags are written inverted.
std::string INI(const Settings& s, bool wideScreen) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  const std::string lines[] = {
      fmt::format("# 由 Tavro 对战平台写入（客户端「设置 → 游戏增强」），在这里改会被覆盖。插件 Rampart {}，GPL-3.0。",
                  kVersion),
      "[Options]",
      "UnlockFPS = true",
      fmt::format("ShowFPS = {}", flag(!s.HideFPS)),
      fmt::format("WideScreen = {}", flag(wideScreen)),
      "AutoFullScreen = false",
      "UnlockMapSize = true",
      "ShowHPBar = true",
      fmt::format("ShowMPBar = {}", flag(!s.NoManaBar)),
      fmt::format("AutoSaveReplay = {}", flag(!s.NoAutoReplay)),
      "FpsLimit = true",
      fmt::format("TargetFps = {}", s.MaxFPS),
      "HighCounter = true",
      fmt::format("BackgroundMute = {}", flag(!s.NoMute)),
      fmt::format("CameraDistance = {}", s.CameraDistance),
  };
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

// Written through a ".kyt-tmp" sibling and left with mode 0644.
Status writeFile(const fs::path& path, std::string_view bytes) {
  return WriteFileAtomic(path, bytes, {.suffix = ".kyt-tmp", .perms = fs::perms(0644)});
}

std::pair<InstallResult, Status> Install(const fs::path& dir, const Settings& input) {
  const Settings s = Normalized(input);
  std::error_code ec;
  // Checked with an error code, so a failed check counts as absent rather than throwing.
  const bool renderEdge = fs::exists(dir / std::string(kRenderEdge), ec);
  if (s.Off) return Remove(dir);

  InstallResult res;
  res.RenderEdge = renderEdge;
  for (const auto& file : kFiles) {
    const std::string name(file.name);
    const std::string_view ours = file.bytes();
    const fs::path target = dir / name;
    auto present = ReadFile(target);
    // Identical files are left alone, so repeated launches rewrite nothing.
    if (present && *present == ours) {
      res.KeptFiles.push_back(name);
      continue;
    }
    // Read errors other than a missing file stop the install; files handled earlier in kFiles stay
    // as written.
    if (!present && !Is(present.error(), ErrNotExist)) return {res, Fail(present.error())};
    if (!present) {
      res.InstalledFiles.push_back(name);
    } else {
      // Somebody else's file goes to the backup; a file of an earlier client build is simply
      // replaced, so that the backup keeps what the user had before the client came.
      if (!resources::IsClientPlugin(*present)) {
        const fs::path backup = dir / (name + std::string(kBackupSuffix));
        // An older backup is cleared first so the rename has a free target.
        fs::remove(backup, ec);
        fs::rename(target, backup, ec);
        if (ec) return {res, Fail("备份 {}: {}", name, Errorf("rename {}: {}", PathUtf8(target), ec.message()))};
      }
      res.ReplacedFiles.push_back(name);
    }
    if (auto w = writeFile(target, ours); !w) return {res, Fail("写入 {}: {}", name, w.error())};
  }
  // Example: "off" gives false, "on" gives true, and empty gives true unless the RenderEdge file
  // exists.
  res.WideScreen = s.WideScreen == "on" || (s.WideScreen.empty() && !renderEdge);
  if (auto w = writeFile(dir / std::string(kIniFile), INI(s, res.WideScreen)); !w) {
    return {res, Fail("写入 {}: {}", kIniFile, w.error())};
  }
  return {res, Ok()};
}

std::pair<InstallResult, Status> Remove(const fs::path& dir) {
  InstallResult res;
  std::error_code ec;
  for (const auto& file : kFiles) {
    const std::string name(file.name);
    const fs::path target = dir / name;
    auto present = ReadFile(target);
    // Missing, unreadable or changed files are skipped, so only the client's exact copies are
    // deleted.
    if (!present || *present != file.bytes()) continue;
    fs::remove(target, ec);
    if (ec) return {res, Fail("删除 {}: {}", name, removeError(target, ec))};
    res.RemovedFiles.push_back(name);
  }
  const fs::path ini = dir / std::string(kIniFile);
  auto text = ReadFile(ini);
  if (text && text->starts_with(kIniHeader)) {
    fs::remove(ini, ec);
    if (ec) return {res, Fail("删除 {}: {}", kIniFile, removeError(ini, ec))};
    res.RemovedFiles.emplace_back(kIniFile);
  }
  return {res, Ok()};
}

bool Installed(const fs::path& dir) {
  // True only when all three files match the embedded bytes; the INI is not checked.
  return std::all_of(std::begin(kFiles), std::end(kFiles), [&](const PluginFile& f) {
    auto present = ReadFile(dir / std::string(f.name));
    return present && *present == f.bytes();
  });
}

}  // namespace kyt::rampart
