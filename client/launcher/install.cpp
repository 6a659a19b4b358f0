/*
 * Validates a candidate Warcraft III path and collects the installations that pass. Check trims
 * spaces and quotes, then accepts either a folder, searched for the names in kExeNames, or any
 * file ending in .exe. It then requires Game.dll beside it and a version from sys.FileVersion that
 * starts with "1.27.". Find checks the saved path first and then each registry candidate, keeping
 * each folder once by its lowercased path. peFileVersion reads the version from the file's own
 * bytes.
 */
#include "client/launcher/install.hpp"

#include <set>
#include <system_error>

#include "client/launcher/pe_version.hpp"
#include "internal/base/file.hpp"
#include "internal/base/path.hpp"
#include "internal/base/strings.hpp"

namespace kyt::launcher {

namespace fs = std::filesystem;

const Error ErrNotFound("没找到魔兽争霸 1.27");
const Error ErrNoWar3Exe("目录里没有 War3.exe");
const Error ErrNoGameDll("目录里没有 Game.dll");
const Error ErrNot127("不是 1.27 版");
const Error ErrWindowsOnly("只支持 Windows");

namespace {

// The executable names looked for in a folder, in order.
constexpr std::string_view kExeNames[] = {"War3.exe"};

// A status error counts as "not a file"; anything that exists and is not a directory passes,
// including files that are not regular.
bool isFile(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Without "." and "..", doubled and trailing separators.
fs::path clean(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty filename: "/g/War3/" stays "/g/War3/",
  // and taking the parent gives "/g/War3". A root path is left as it is.
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

bool hasExeExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t sep = path.find_last_of("/\\");
  // Only a dot after the last separator counts, so "/g/v1.2/War3" has no extension. The comparison
  // ignores case, so "WAR3.EXE" passes.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return false;
  return EqualFold(path.substr(dot), ".exe");
}

std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

Result<Install> Check(const System& sys, std::string_view input, std::string_view source) {
  const std::string path(trimQuotes(TrimSpace(input)));
  // Blank or quote-only input reports "not found" rather than a path error.
  if (path.empty()) return Fail(ErrNotFound);
  const fs::path p = Utf8Path(path);
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return Fail("{}：{}", path, ErrNotExist);

  fs::path dir, exe;
  if (fs::is_directory(st)) {
    dir = clean(p);
    // Only the first name that exists is used.
    for (auto name : kExeNames) {
      if (isFile(dir / std::string(name))) {
        exe = dir / std::string(name);
        break;
      }
    }
    if (exe.empty()) return Fail("{}：{}", PathUtf8(dir), ErrNoWar3Exe);
  } else {
    // A file given in full may have any name ending in .exe, e.g. "Frozen Throne.exe"; only the
    // folder branch is limited to kExeNames.
    if (!hasExeExtension(path)) return Fail("{}：{}", path, ErrNoWar3Exe);
    exe = clean(p);
    dir = exe.parent_path();
  }
  const std::string dirText = PathUtf8(dir);
  const fs::path gameDll = dir / "Game.dll";
  if (!isFile(gameDll)) return Fail("{}：{}", dirText, ErrNoGameDll);
  // This comes after the file checks, so a system without a version reader still reports a missing
  // War3.exe or Game.dll before ErrWindowsOnly.
  if (!sys.FileVersion) return Fail(ErrWindowsOnly);
  auto version = sys.FileVersion(PathUtf8(gameDll));
  if (!version) return Fail("读 {} 的版本：{}", PathUtf8(gameDll), version.error());
  // The trailing dot in "1.27." keeps a value like "1.270" from matching; "1.26.0.6401" fails
  // here.
  if (!version->starts_with("1.27.")) return Fail("{} 是 {}，{}", dirText, *version, ErrNot127);
  return Install{dirText, PathUtf8(exe), std::string(source), *version};
}

Result<Found> Find(const System& sys, std::string_view saved) {
  Found found;
  std::set<std::string> seen;
  if (!TrimSpace(saved).empty()) {
    // TRY returns a failing saved path's error at once, so the registry candidates are never tried
    // in its place.
    auto chosen = TRY(Check(sys, saved, "setting"));
    seen.insert(ToLowerASCII(chosen.Dir));
    found.Best = chosen;
    found.All.push_back(std::move(chosen));
  }
  if (sys.Candidates) {
    for (const auto& c : sys.Candidates()) {
      auto inst = Check(sys, c.Path, c.Source);
      // Failing candidates are skipped without a trace. The lowercased Dir makes "War3" and "WAR3"
      // one folder, and the first to pass wins.
      if (!inst || !seen.insert(ToLowerASCII(inst->Dir)).second) continue;
      // Best is the first installation kept, which is the saved one whenever a saved path was
      // given.
      if (found.All.empty()) found.Best = *inst;
      found.All.push_back(std::move(*inst));
    }
  }
  if (found.All.empty()) return Fail(ErrNotFound);
  return found;
}

Result<std::string> peFileVersion(const std::string& path) {
  auto bytes = TRY(ReadFile(Utf8Path(path)));
  return PEFileVersion(bytes);
}

}  // namespace kyt::launcher
