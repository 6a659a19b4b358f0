/*
 * Builds a CustomKeys.txt for the game directory from a grid of twelve button letters. Load reads
 * each command's button positions from the game's archives, and Generate writes one section per
 * command with the grid letter at each position, then merges the user's own file over it.
 * installCustomKeys and removeCustomKeys move the user's file to a backup and back, and tell files
 * written here apart by a leading marker. Import goes the other way, voting each slot's letter
 * from the user's own file. All of them share parse, which yields ordered sections whose keys
 * match without regard to case.
 */
#include "client/war3keys/customkeys.hpp"

#include <charconv>
#include <map>
#include <set>
#include <system_error>

#include <fmt/ranges.h>

#include "internal/base/atomic_file.hpp"
#include "internal/base/file.hpp"
#include "internal/base/path.hpp"
#include "internal/base/strings.hpp"
#include "internal/mpq/mpq.hpp"

namespace kyt::war3keys {

namespace fs = std::filesystem;

// installCustomKeys and Import get their entries through this variable rather than calling Load
// directly, so assigning it changes where their entries come from.
std::function<Result<std::vector<Entry>>(const fs::path&)> LoadEntries = Load;

namespace {

// Searched in this order: a patch archive overrides the expansion, the expansion the base game.
constexpr std::string_view kArchives[] = {"War3Patch.mpq", "War3xLocal.mpq", "War3x.mpq", "war3.mpq"};

// Generate writes no hotkeys for these commands.
constexpr std::string_view kCancelCommands[] = {"CmdCancel", "CmdCancelBuild", "CmdCancelTrain", "CmdCancelRevive"};

// parse stops at the first line longer than 1 MiB and ignores the rest of the text.
constexpr size_t kMaxLine = 0x100000;

// Five races times three kinds give 15 names, plus 3 common ones for 18. Load keeps the first
// entry for each id, so this order decides which file wins.
std::vector<std::string> dataFiles() {
  std::vector<std::string> names;
  for (const char* race : {"Human", "Orc", "Undead", "NightElf", "Neutral"}) {
    for (const char* kind : {"AbilityFunc", "UnitFunc", "UpgradeFunc"}) {
      names.push_back(std::string("Units\\") + race + kind + ".txt");
    }
  }
  names.insert(names.end(), {"Units\\CommonAbilityFunc.txt", "Units\\ItemFunc.txt", "Units\\CommandFunc.txt"});
  return names;
}

fs::path customKeys(const fs::path& dir) { return dir / std::string(kCustomKeys); }
fs::path backupOf(const fs::path& dir) { return dir / (std::string(kCustomKeys) + std::string(kBackupSuffix)); }

// Content starting with kOwnMarker counts as written here; anything else is the user's.
bool isOwn(std::string_view content) { return content.starts_with(kOwnMarker); }

Error fsError(std::string_view op, const fs::path& p, std::error_code ec) {
  return Errorf("{} {}: {}", op, PathUtf8(p), ec.message());
}

// The content of `p`; nullopt when it does not exist.
Result<std::optional<std::string>> readIfExists(const fs::path& p) {
  // A missing file gives an empty optional; any other read error fails.
  auto r = ReadFile(p);
  if (r) return std::optional<std::string>(std::move(*r));
  if (Is(r.error(), ErrNotExist)) return std::optional<std::string>();
  return Fail(r.error());
}

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// One letter A to Z in upper case, or 0.
char gridLetter(std::string_view value) {
  // Example: " q " gives 'Q'; "QW" or "1" gives 0.
  std::string v = upperASCII(TrimSpace(value));
  return v.size() == 1 && v[0] >= 'A' && v[0] <= 'Z' ? v[0] : 0;
}

// On success, `s` is moved past the number. Example: "-3,1" sets out to -3 and leaves ",1". The
// sign is handled here because from_chars rejects '+', and an out-of-range number fails.
bool readInt(std::string_view& s, int& out) {
  // As scanf's %d: an optional sign, then digits.
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end == s.data()) return false;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  out = negative ? -value : value;
  return true;
}

}  // namespace

// The first key matching without regard to case; "" when absent, which cannot be told apart from
// an empty value.
std::string Section::get(std::string_view key) const {
  for (const auto& [k, v] : keys) {
    if (EqualFold(k, key)) return v;
  }
  return "";
}

// Replaces the first matching value but keeps that key's spelling and position; otherwise appends.
void Section::set(std::string_view key, std::string_view value) {
  for (auto& [k, v] : keys) {
    if (EqualFold(k, key)) {
      v = value;
      return;
    }
  }
  keys.emplace_back(key, value);
}

// Sections keep file order, and repeated headers become separate sections. Lines are trimmed, and
// blank or "//" lines are skipped. Keys before the first header, lines without '=', and a header
// that is "[]" or has no ']' are dropped; after a dropped header, keys still go to the previous
// section. The value is everything after the first '='.
std::vector<Section> parse(std::string_view text) {
  std::vector<Section> out;
  Section* current = nullptr;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine) break;
    line = TrimSpace(line);
    if (line.empty() || line.starts_with("//")) continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close != std::string_view::npos && close > 1) {
        out.push_back(Section{std::string(line.substr(1, close - 1)), {}});
        current = &out.back();
      }
      continue;
    }
    size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) continue;
    current->keys.emplace_back(TrimSpace(line.substr(0, eq)), TrimSpace(line.substr(eq + 1)));
  }
  return out;
}

// Maps "x,y" (x 0 to 3, y 0 to 2, spaces anywhere) to x + 4*y, a row-major index 0 to 11; -1
// otherwise. Example: "2, 1" gives 2 + 4 = 6. Anything after y is ignored.
int slot(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (c != ' ') compact += c;
  }
  std::string_view s = compact;
  int x = 0, y = 0;
  if (!readInt(s, x) || s.empty() || s[0] != ',') return -1;
  s.remove_prefix(1);
  if (!readInt(s, y)) return -1;
  if (x < 0 || x > 3 || y < 0 || y > 2) return -1;
  return x + 4 * y;
}

Result<std::vector<Entry>> Load(const fs::path& dir) {
  std::vector<mpq::Archive> archives;  // closed when they go out of scope, on every path
  // Archives are searched in kArchives order; a missing one is skipped, but any other open error
  // fails Load.
  for (auto name : kArchives) {
    auto a = mpq::Archive::Open(dir / std::string(name));
    if (!a) {
      if (Is(a.error(), ErrNotExist)) continue;
      return Fail(a.error());
    }
    archives.push_back(std::move(*a));
  }
  if (archives.empty()) {
    return Fail("魔兽目录里没有数据包（{}）", fmt::join(std::begin(kArchives), std::end(kArchives), "、"));
  }
  std::vector<Entry> entries;
  std::set<std::string> taken;
  for (const auto& file : dataFiles()) {
    std::optional<std::string> text;
    for (const auto& a : archives) {
      auto r = a.ReadFile(file);
      // Each data file is taken from the first archive that holds it.
      if (!r && Is(r.error(), mpq::ErrFileNotFound)) continue;
      if (!r) return Fail(r.error());
      text = std::move(*r);
      break;
    }
    if (!text) continue;
    for (const auto& sec : parse(*text)) {
      Entry e{sec.id, slot(sec.get("Buttonpos")), slot(sec.get("Researchbuttonpos")), slot(sec.get("Unbuttonpos"))};
      // Sections without a usable position are skipped; ids are compared exactly, so the first
      // file or section with an id wins.
      if (e.Slot == -1 && e.Research == -1 && e.Un == -1) continue;
      if (!taken.insert(e.ID).second) continue;
      entries.push_back(std::move(e));
    }
  }
  if (entries.empty()) return Fail("魔兽数据里没有找到按钮位置");
  return entries;
}

std::string Generate(const std::vector<Entry>& entries, std::string_view own, const Settings& input) {
  // Positions outside 0 to 11 map to an empty cell, and an empty cell writes no key.
  const Settings s = Normalized(input);
  std::vector<Section> out;
  std::map<std::string, size_t> generated;  // lower-case id → index in `out`
  auto gridAt = [&](int pos) -> const std::string& {
    static const std::string none;
    return pos >= 0 && pos < 12 ? s.Grid[static_cast<size_t>(pos)] : none;
  };
  for (const auto& e : entries) {
    if (std::find(std::begin(kCancelCommands), std::end(kCancelCommands), e.ID) != std::end(kCancelCommands)) continue;
    Section sec{e.ID, {}};
    for (auto [key, pos] : {std::pair{"Hotkey", e.Slot}, {"Researchhotkey", e.Research}, {"Unhotkey", e.Un}}) {
      if (!gridAt(pos).empty()) sec.keys.emplace_back(key, gridAt(pos));
    }
    if (sec.keys.empty()) continue;
    // emplace keeps the first index when two ids differ only in case.
    generated.emplace(ToLowerASCII(e.ID), out.size());
    out.push_back(std::move(sec));
  }
  size_t ownCount = 0;
  if (!s.IgnoreOwn) {
    auto ownSections = parse(own);
    ownCount = ownSections.size();
    for (auto& sec : ownSections) {
      auto hit = generated.find(ToLowerASCII(sec.id));
      // Sections of the user's file with no generated match are appended whole. Matching ones
      // overwrite key by key through set, so the user's values win.
      if (hit == generated.end()) {
        out.push_back(std::move(sec));
        continue;
      }
      for (const auto& [k, v] : sec.keys) out[hit->second].set(k, v);
    }
  }
  // Lines end in CRLF throughout.
  std::string text = "// 由 Tavro 对战平台写入（客户端「设置 → 改键」），在这里改会被覆盖。\r\n";
  text += "// 你原来的 CustomKeys.txt 在 CustomKeys.txt.kyt-bak，";
  text += s.IgnoreOwn ? std::string("现在没有合并进来。")
                      : fmt::format("它的 {} 条设置已合并在下面（优先于格子按键）。", ownCount);
  text += "\r\n";
  for (const auto& sec : out) {
    text += "\r\n[" + sec.id + "]\r\n";
    for (const auto& [k, v] : sec.keys) text += k + "=" + v + "\r\n";
  }
  return text;
}

std::pair<KeysInstallResult, Status> installCustomKeys(const fs::path& dir, const Settings& input) {
  KeysInstallResult res;
  const Settings s = Normalized(input);
  // Entries are loaded before any file is touched, so a failure here leaves the directory as it
  // was.
  auto entries = LoadEntries(dir);
  if (!entries) return {res, Fail(entries.error())};

  const fs::path target = customKeys(dir), backup = backupOf(dir);
  auto current = readIfExists(target);
  if (!current) return {res, Fail(current.error())};
  // Only the user's own file is moved to the backup, replacing an older backup; a file written
  // here stays in place to be overwritten, and the backup it already had keeps supplying the
  // user's settings.
  if (*current && !isOwn(**current)) {
    std::error_code ignored;
    fs::remove(backup, ignored);
    std::error_code ec;
    fs::rename(target, backup, ec);
    if (ec) return {res, Fail("备份 {}: {}", kCustomKeys, fsError("rename", target, ec))};
    res.BackedUp = true;
  }
  auto saved = readIfExists(backup);
  if (!saved) return {res, Fail(saved.error())};
  std::string ownBytes = saved->value_or("");
  // The user's file counts only when the backup is non-empty and merging is not turned off.
  res.Own = !ownBytes.empty() && !s.IgnoreOwn;

  std::string text = Generate(*entries, ownBytes, s);
  if (auto w = writeFile(target, text); !w) return {res, Fail("写入 {}: {}", kCustomKeys, w.error())};
  // Counts sections by their "\r\n[" starts; the header comment lines never begin with '['. Two
  // sections give 2.
  for (size_t at = text.find("\r\n["); at != std::string::npos; at = text.find("\r\n[", at + 3)) ++res.Entries;
  return {res, Ok()};
}

std::pair<KeysInstallResult, Status> removeCustomKeys(const fs::path& dir) {
  KeysInstallResult res;
  const fs::path target = customKeys(dir), backup = backupOf(dir);
  auto current = readIfExists(target);
  if (!current) return {res, Fail(current.error())};
  // When the target is the user's own file, nothing is removed or restored, and the result stays
  // all false.
  if (*current && !isOwn(**current)) return {res, Ok()};  // the user's own file: leave everything alone
  if (*current) {
    std::error_code ec;
    fs::remove(target, ec);
    if (ec) return {res, Fail("删除 {}: {}", kCustomKeys, fsError("remove", target, ec))};
    res.Removed = true;
  }
  std::error_code ec;
  // The backup is restored even when no target existed.
  if (fs::exists(backup, ec)) {
    fs::rename(backup, target, ec);
    if (ec) return {res, Fail("恢复 {}: {}", kCustomKeys, fsError("rename", backup, ec))};
    res.Restored = true;
  }
  return {res, Ok()};
}

Result<std::array<std::string, 12>> Import(const fs::path& dir) {
  auto own = ReadFile(customKeys(dir));
  // The target is used when it is readable and not written here; otherwise the backup is, even if
  // the target failed for a reason other than not existing.
  if (!own || isOwn(*own)) {
    own = ReadFile(backupOf(dir));
    if (!own && Is(own.error(), ErrNotExist)) return Fail("魔兽目录里没有你自己的 CustomKeys.txt");
    if (!own) return Fail(own.error());
  }
  auto entries = TRY(LoadEntries(dir));
  std::map<std::string, const Entry*> byID;
  for (const auto& e : entries) byID.emplace(ToLowerASCII(e.ID), &e);

  std::array<std::map<char, int>, 12> votes;
  for (const auto& sec : parse(*own)) {
    auto hit = byID.find(ToLowerASCII(sec.id));
    if (hit == byID.end()) continue;
    // Positions start from the game's and are overridden by the file's Buttonpos and
    // Researchbuttonpos; Unbuttonpos is not read from the file.
    int pos = hit->second->Slot, research = hit->second->Research, un = hit->second->Un;
    if (int p = slot(sec.get("Buttonpos")); p != -1) pos = p;
    if (int p = slot(sec.get("Researchbuttonpos")); p != -1) research = p;
    for (auto [key, at] : {std::pair{"Hotkey", pos}, {"Researchhotkey", research}, {"Unhotkey", un}}) {
      if (at == -1) continue;
      // Each hotkey that is a single letter adds one vote for that letter at its slot.
      if (char letter = gridLetter(sec.get(key))) ++votes[static_cast<size_t>(at)][letter];
    }
  }
  std::array<std::string, 12> grid;
  bool any = false;
  for (size_t i = 0; i < grid.size(); ++i) {
    char winner = 0;
    int best = 0, total = 0;
    for (const auto& [letter, n] : votes[i]) {  // in letter order, so ties go to the first
      total += n;
      if (n > best) winner = letter, best = n;
    }
    // A winner needs at least 2 votes and at least two thirds of its slot's votes. Example: Q 3, W
    // 1 gives 9 ≥ 8, so Q wins; Q 2, W 2 gives 6 < 8, so the slot stays empty.
    if (best >= 2 && 3 * best >= 2 * total) {
      grid[i] = std::string(1, winner);
      any = true;
    }
  }
  if (!any) {
    return Fail("你的 CustomKeys.txt 是按单个技能改的，不是按格子，没法换算成格子按键（启用后它的设置仍会合并进来）");
  }
  return grid;
}

KeysState State(const fs::path& dir) {
  auto current = ReadFile(customKeys(dir));
  // When the target is the user's own file, the state is {false, true}; otherwise it reports
  // whether a target could be read and whether a backup exists.
  if (current && !isOwn(*current)) return {false, true};
  std::error_code ec;
  return {current.has_value(), fs::exists(backupOf(dir), ec)};
}

Status writeFile(const fs::path& path, std::string_view bytes) {
  // Written atomically through a temporary name with kTempSuffix, with permissions 0644.
  return WriteFileAtomic(path, bytes, {.suffix = std::string(kTempSuffix), .perms = fs::perms(0644)});
}

}  // namespace kyt::war3keys
