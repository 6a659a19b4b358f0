/*
 * Prepares and starts the game for a launch: Launch first syncs the LAN name through setName,
 * returns early when the game already runs, then lets applyHelper and applyKeys bring the plug-in
 * files in the game folder in line before calling the system's Start hook. All system access goes
 * through the function hooks in Sys, and any of them may be empty. Install failures are handed
 * back in the result without stopping the start, and a detached thread waits for the game and logs
 * its exit.
 */
#include "client/launcher/launcher.hpp"

#include <chrono>
#include <thread>

#include "client/war3keys/plugin.hpp"
#include "internal/base/path.hpp"

namespace kyt::launcher {

std::string GameName(std::string_view name) {
  constexpr size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  // Example: "abcdefghijklmn一" is 17 bytes and byte 15 is the second byte of 一, so cut steps back
  // to 14 and gives "abcdefghijklmn"; in "一二三四五六" byte 15 starts 六, so the cut stays at 15.
  size_t cut = kMax;
  // Byte 15 (the first one dropped) continuing a character means the cut falls inside it.
  while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

bool Launcher::setName() {
  // With no name or no way to write it, nothing is read or written and the result is false.
  if (Name.empty() || !Sys.SetLANName) return false;
  const std::string name = GameName(Name);
  std::string from;
  // When the current name cannot be read, the write still goes ahead and "from" is logged empty.
  if (Sys.LANName) {
    if (auto current = Sys.LANName()) {
      // Skipping an equal name keeps Launch from reporting NameLater when nothing changed.
      if (*current == name) return false;
      from = *current;
    }
  }
  if (auto st = Sys.SetLANName(name); !st) {
    Log.Warn("launcher.war3_name", {{"result", "fail"}, {"err", st.error()}});
    return false;
  }
  // "cut" tells whether GameName shortened the platform name.
  Log.Info("launcher.war3_name", {{"result", "set"}, {"name", name}, {"cut", name != Name}, {"from", from}});
  return true;
}

Status Launcher::applyHelper(const std::string& dir) {
  // An absent Helper leaves the folder alone; with Off set, rampart::Install performs the removal
  // instead of an install.
  if (!Helper) return Ok();
  auto [res, st] = rampart::Install(Utf8Path(dir), *Helper);
  if (!st) {
    Log.Warn("launcher.helper_fail", {{"dir", dir}, {"off", Helper->Off}, {"err", st.error()}});
    return st;
  }
  // Off means a removal ran, so it is logged only when something was actually removed.
  if (!Helper->Off) {
    const rampart::Settings n = rampart::Normalized(*Helper);
    Log.Info("launcher.helper_install", {{"dir", dir},
                                         {"version", std::string(rampart::kVersion)},
                                         {"installed", res.InstalledFiles},
                                         {"replaced", res.ReplacedFiles},
                                         {"kept", res.KeptFiles.size()},
                                         {"camera", n.CameraDistance},
                                         {"max_fps", n.MaxFPS},
                                         {"widescreen", res.WideScreen},
                                         {"renderedge", res.RenderEdge}});
  } else if (!res.RemovedFiles.empty()) {
    Log.Info("launcher.helper_remove", {{"dir", dir}, {"removed", res.RemovedFiles}});
  }
  return Ok();
}

Status Launcher::applyKeys(const std::string& dir) {
  // Runs when hotkeys are configured or the ping overlay is on; without Keys the default settings
  // are normalized and installed together with the overlay flags.
  if (!Keys && !Overlay.Ping) return Ok();
  const war3keys::Settings s = war3keys::Normalized(Keys.value_or(war3keys::Settings{}));
  int slots = 0;
  // Counts the non-empty grid entries, used only for the log.
  for (const auto& g : s.Grid) slots += !g.empty();
  auto [res, st] = war3keys::Install(Utf8Path(dir), Overlay.Ping, Overlay.FPS, s);
  if (!st) {
    Log.Warn("launcher.keys_fail", {{"dir", dir}, {"on", s.On}, {"err", st.error()}});
    return st;
  }
  // An install is logged when entries were written or the plug-in was installed or kept; a removal
  // is logged separately below, and both can appear for one call.
  if (res.Entries > 0 || res.Plugin == "installed" || res.Plugin == "kept") {
    Log.Info("launcher.keys_install", {{"dir", dir},
                                       {"slots", slots},
                                       {"entries", res.Entries},
                                       {"own", res.Own},
                                       {"backed_up", res.BackedUp},
                                       {"plugin", res.Plugin},
                                       {"rules", res.Rules},
                                       {"probe", s.Probe},
                                       {"ping", Overlay.Ping},
                                       {"fps", Overlay.FPS}});
  }
  if (res.Removed || res.Restored || res.Plugin == "removed") {
    Log.Info("launcher.keys_remove",
             {{"dir", dir}, {"removed", res.Removed}, {"restored", res.Restored}, {"plugin", res.Plugin == "removed"}});
  }
  return Ok();
}

LaunchResult Launcher::Launch(const Install& inst) {
  LaunchResult out;
  // The name is set before the running check, so a change made while the game runs comes back as
  // NameLater.
  const bool changed = setName();
  if (Sys.Running) {
    if (auto pid = Sys.Running()) {
      // The running game holds its files and reads its name only when it starts.
      Log.Info("launcher.war3_running", {{"pid", *pid}, {"name_later", changed}});
      out.Pid = *pid;
      out.AlreadyRunning = true;
      out.NameLater = changed;
      return out;
    }
  }
  // An empty Start hook fails the launch before any file in the game folder is touched.
  if (!Sys.Start) {
    out.Err = Fail(ErrWindowsOnly);
    return out;
  }
  // Both installs run before Start so the game loads the new files; their failures are kept in the
  // result but do not stop the start.
  out.HelperErr = applyHelper(inst.Dir);
  out.KeysErr = applyKeys(inst.Dir);
  auto started = Sys.Start(inst);
  if (!started) {
    Log.Warn("launcher.war3_start_fail", {{"path", inst.Exe}, {"source", inst.Source}, {"err", started.error()}});
    out.Err = Fail(started.error());
    return out;
  }
  Log.Info("launcher.war3_start",
           {{"pid", started->Pid}, {"path", inst.Exe}, {"source", inst.Source}, {"version", inst.Version}});
  // Only logs; nothing waits for it, and it ends with the game.
  std::thread([log = Log, pid = started->Pid, wait = started->Wait] {
    auto begin = std::chrono::steady_clock::now();
    // A Started without a wait function is logged with exit code -1 and no error.
    auto [code, st] = wait ? wait() : std::pair<int, Status>{-1, Ok()};
    // Measured around the wait in whole seconds, so a game that returns at once logs 0.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count();
    std::vector<logx::Attr> attrs{{"pid", pid}, {"exit_code", code}, {"dur_s", secs}};
    if (!st) attrs.emplace_back("err", st.error());
    log.Log(logx::Level::Info, "launcher.war3_exit", attrs);
  }).detach();
  out.Pid = started->Pid;
  return out;
}

}  // namespace kyt::launcher
