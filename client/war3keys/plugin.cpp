/*
 * Brings a game folder in line with the hotkey settings. Install normalises the settings and
 * writes or removes the custom keys first, returning at once if that fails. It then places the
 * plug-in when the settings are on and need it, or when ping is set; otherwise it removes the
 * plug-in. installPlugin rewrites the plug-in only when its bytes differ, and always rewrites the
 * configuration that iniText builds. PluginOutcome carries the state, the rule count and the error
 * back into the result.
 */
#include "client/war3keys/plugin.hpp"

#include <system_error>

#include "client/resources/resources.hpp"
#include "internal/base/file.hpp"
#include "internal/base/path.hpp"

namespace kyt::war3keys {

namespace fs = std::filesystem;

std::pair<std::string, int> iniText(bool ping, bool fps, const Settings& input) {
  const Settings s = Normalized(input);
  int rules = 0;
  // Every line ends in CR LF, and the header line comes first in every variant.
  std::string t = "; 由 Tavro 对战平台写入（客户端「设置 → 改键」），在这里改会被覆盖。\r\n[Options]\r\n";
  // Probe raises Log to 2 and adds Probe=1; without it only Log=1 is written.
  t += s.Probe ? "Log=2\r\nProbe=1\r\n" : "Log=1\r\n";
  t += "\r\n[Items]\r\n";
  if (s.On && s.ItemKeep) t += "Keep=1\r\n";
  // When the settings are off, [Items] and [Map] stay as bare headers and rules stays 0.
  if (s.On) {
    for (size_t i = 0; i < s.Items.size(); ++i) {
      if (s.Items[i].empty()) continue;
      // Slots are numbered from 1 and empty slots are skipped. Six slots with keys in the first
      // and fourth give Slot1 and Slot4, which count as two rules.
      t += fmt::format("Slot{}={}\r\n", i + 1, s.Items[i]);
      ++rules;
    }
  }
  t += "\r\n[Map]\r\n";
  if (s.On) {
    // Count is written even for an empty map when the settings are on, so such a file holds
    // Count=0. It counts the normalised list: in the test, four mappings go in and Count=3 comes
    // out.
    t += fmt::format("Count={}\r\n", s.Map.size());
    for (size_t i = 0; i < s.Map.size(); ++i) {
      t += fmt::format("From{0}={1}\r\nTo{0}={2}\r\n", i + 1, s.Map[i].From, s.Map[i].To);
      ++rules;
    }
  }
  t += "\r\n[Overlay]\r\n";
  t += fmt::format("Ping={}\r\nFPS={}\r\n", ping ? 1 : 0, fps ? 1 : 0);
  return {t, rules};
}

Result<int> WriteIni(const fs::path& dir, bool ping, bool fps, const Settings& settings) {
  auto [text, rules] = iniText(ping, fps, settings);
  // The rule count is returned only after the write succeeds.
  if (auto w = writeFile(dir / std::string(kIniFile), text); !w) return Fail("写入 {}: {}", kIniFile, w.error());
  return rules;
}

bool PluginInstalled(const fs::path& dir) {
  std::error_code ec;
  // The error_code overload yields false on a filesystem error instead of throwing.
  return fs::exists(dir / std::string(kPluginFile), ec);
}

PluginOutcome installPlugin(const fs::path& dir, bool ping, bool fps, const Settings& settings) {
  PluginOutcome out;
  const std::string_view plugin = resources::KYTKeysPlugin();
  const fs::path target = dir / std::string(kPluginFile);
  auto present = ReadFile(target);
  // A failed read, such as a missing file, counts as different and leads to a write.
  if (present && *present == plugin) {
    out.state = "kept";
  } else if (auto w = writeFile(target, plugin); !w) {
    out.status = Fail("写入 {}: {}", kPluginFile, w.error());
    return out;
  } else {
    out.state = "installed";
  }
  // The configuration is rewritten for both "kept" and "installed". If it fails, the state still
  // names what happened to the plug-in.
  auto rules = WriteIni(dir, ping, fps, settings);
  if (rules) {
    out.rules = *rules;
  } else {
    out.status = Fail(rules.error());
  }
  return out;
}

PluginOutcome removePlugin(const fs::path& dir) {
  PluginOutcome out;
  const fs::path target = dir / std::string(kPluginFile);
  std::error_code ec;
  // A missing plug-in, or an error while checking, leaves the state empty and leaves the .ini and
  // .log untouched.
  if (!fs::exists(target, ec)) return out;
  fs::remove(target, ec);
  if (ec) {
    out.status = Fail("删除 {}: {}", kPluginFile, Errorf("remove {}: {}", PathUtf8(target), ec.message()));
    return out;
  }
  // Errors from these two removals are ignored, because ec is overwritten and never checked.
  fs::remove(dir / std::string(kIniFile), ec);
  fs::remove(dir / std::string(kPluginLog), ec);
  out.state = "removed";
  return out;
}

std::pair<KeysInstallResult, Status> Install(const fs::path& dir, bool ping, bool fps, const Settings& input) {
  const Settings s = Normalized(input);
  // A failure here returns before the plug-in step, keeping the partial result.
  auto [res, st] = s.On && !Empty(s) ? installCustomKeys(dir, s) : removeCustomKeys(dir);
  if (!st) return {res, st};
  // ping alone forces the plug-in; fps alone does not.
  const bool needed = (s.On && NeedsPlugin(s)) || ping;
  PluginOutcome p = needed ? installPlugin(dir, ping, fps, s) : removePlugin(dir);
  res.Plugin = p.state;
  res.Rules = p.rules;
  return {res, p.status};
}

}  // namespace kyt::war3keys
