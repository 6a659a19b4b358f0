/*
 * Tests the launcher against a fake system: GameName truncation, setName writing and logging only
 * on change, and the three paths of Launch, which are game already running, a start after
 * installing into a temporary game folder with the exit logged, and installs failing without
 * stopping the start. Log lines are captured in memory and checked by substring, and the detached
 * exit logger is waited for by polling.
 */
#include "client/launcher/launcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "client/war3keys/plugin.hpp"
#include "internal/base/path.hpp"
#include "internal/base/testing/temp_dir.hpp"
#include "internal/logx/testing.hpp"

namespace kyt::launcher {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::SizeIs;

TEST(GameName, CutsAt15BytesWithoutSplittingCharacters) {
  // Each pair is input and expected output; the Chinese characters take three bytes each in UTF-8,
  // so five of them fill exactly 15 bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"Grubby", "Grubby"},
      {"abcdefghijklmnopqrst", "abcdefghijklmno"},
      {"一二三四五", "一二三四五"},          // 15 bytes: whole
      {"一二三四五六", "一二三四五"},        // 18 bytes: cut to five characters
      {"abcdefghijklmn一", "abcdefghijklmn"},  // the character would straddle byte 15
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(GameName(in), want);
  }
}

// A system whose registry name lives in a string; it counts what it was asked to do.
struct FakeSystem {
  std::string lan;
  bool lanReadable = true;
  bool setFails = false;
  std::optional<uint32_t> running;
  int starts = 0;

  // The hooks capture this, so the FakeSystem must outlive the returned System; Start is left
  // empty so each test decides whether a start can happen.
  System Make() {
    System s;
    s.LANName = [this]() -> Result<std::string> {
      if (!lanReadable) return Fail("no value");
      return lan;
    };
    s.SetLANName = [this](const std::string& name) -> Status {
      if (setFails) return Fail("access denied");
      lan = name;
      return Ok();
    };
    s.Running = [this] { return running; };
    return s;
  }
};

TEST(Launcher, SetNameWritesOnlyChanges) {
  logx::testing::MemoryLog mem;
  FakeSystem fake;
  fake.lan = "old";
  // The 20-letter name is cut to 15 and written over "old"; the second call finds it equal and
  // neither writes nor logs, the failing write adds a second log entry, and the empty name returns
  // false before any hook is used.
  Launcher l{.Sys = fake.Make(), .Log = mem.Logger(), .Name = "abcdefghijklmnopqrst"};
  EXPECT_TRUE(l.setName());
  EXPECT_EQ(fake.lan, "abcdefghijklmno");
  ASSERT_THAT(mem.With("launcher.war3_name"), SizeIs(1));
  EXPECT_THAT(mem.With("launcher.war3_name")[0],
              HasSubstr(R"("result":"set","name":"abcdefghijklmno","cut":true,"from":"old")"));

  EXPECT_FALSE(l.setName()) << "already holds the name";
  EXPECT_THAT(mem.With("launcher.war3_name"), SizeIs(1));

  fake.setFails = true;
  l.Name = "another";
  EXPECT_FALSE(l.setName());
  EXPECT_THAT(mem.With("launcher.war3_name")[1], HasSubstr(R"("result":"fail","err":"access denied")"));

  l.Name = "";
  EXPECT_FALSE(l.setName());
}

TEST(Launcher, AlreadyRunningInstallsNothing) {
  logx::testing::MemoryLog mem;
  testing::TempDir dir("kyt-launch");
  FakeSystem fake;
  fake.running = 4242;
  // The name 玩家 differs from the empty fake name, so it is written and reported as NameLater, yet
  // Launch returns before Start and before the plug-in install.
  Launcher l{.Sys = fake.Make(), .Log = mem.Logger(), .Name = "玩家", .Helper = rampart::Settings{}};
  l.Sys.Start = [&](const Install&) -> Result<Started> {
    ++fake.starts;
    return Started{1, {}};
  };
  auto r = l.Launch({PathUtf8(dir.Path()), PathUtf8(dir / "War3.exe"), "setting", "1.27.0.52240"});
  EXPECT_TRUE(r.AlreadyRunning);
  EXPECT_TRUE(r.NameLater);
  EXPECT_EQ(r.Pid, 4242u);
  EXPECT_EQ(fake.starts, 0);
  EXPECT_FALSE(fs::exists(dir / "Rampart.dll"));
  EXPECT_THAT(mem.With("launcher.war3_running")[0], HasSubstr(R"("pid":4242,"name_later":true)"));
}

TEST(Launcher, StartsAfterInstallingAndLogsTheExit) {
  logx::testing::MemoryLog mem;
  testing::TempDir dir("kyt-launch");
  FakeSystem fake;
  war3keys::Settings keys;
  keys.On = true;
  // An item is set but the grid stays empty, so the log shows 0 slots and 0 entries while the keys
  // plug-in is still installed.
  keys.Items[0] = "Alt+Q";
  Launcher l{.Sys = fake.Make(), .Log = mem.Logger(), .Helper = rampart::Settings{}, .Keys = keys,
             .Overlay = {.Ping = true, .FPS = true}};
  Install inst{PathUtf8(dir.Path()), PathUtf8(dir / "War3.exe"), "hkcu_install", "1.27.0.52240"};

  // The first Launch has no Start hook and fails with the Windows-only error before installing, so
  // the install logs checked below come from the second call.
  EXPECT_EQ(ErrText(l.Launch(inst).Err), "只支持 Windows");

  // The hook checks that both installs happened before the start.
  l.Sys.Start = [&](const Install& i) -> Result<Started> {
    EXPECT_EQ(i, inst);
    EXPECT_TRUE(fs::exists(dir / "Rampart.dll")) << "installed before the start";
    EXPECT_TRUE(fs::exists(dir / "KYTKeys.mix"));
    return Started{77, [] { return std::pair<int, Status>{1, Ok()}; }};
  };
  auto r = l.Launch(inst);
  EXPECT_TRUE(r.Err);
  EXPECT_TRUE(r.HelperErr);
  EXPECT_TRUE(r.KeysErr);
  EXPECT_EQ(r.Pid, 77u);
  EXPECT_FALSE(r.AlreadyRunning);
  // Camera 1650 and FPS 165 are Normalized's defaults for zero values; widescreen is on because
  // the folder has no RenderEdge file.
  EXPECT_THAT(mem.With("launcher.helper_install")[0],
              HasSubstr(R"("version":"v1.21-20261104","installed":["RampartLoader.mix","Rampart.dll","d3d9.dll"],)"
                        R"("replaced":[],"kept":0,"camera":1650,"max_fps":165,"widescreen":true,"renderedge":false)"));
  EXPECT_THAT(mem.With("launcher.keys_install")[0],
              HasSubstr(R"("slots":0,"entries":0,"own":false,"backed_up":false,"plugin":"installed","rules":1,)"
                        R"("probe":false,"ping":true,"fps":true)"));
  EXPECT_THAT(mem.With("launcher.war3_start")[0],
              HasSubstr(R"("pid":77,"path":")" + inst.Exe + R"(","source":"hkcu_install","version":"1.27.0.52240")"));
  // Polls up to 200 times 5 ms for the detached thread's exit entry; the wait function returns at
  // once, so the duration is 0.
  for (int i = 0; i < 200 && mem.With("launcher.war3_exit").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_THAT(mem.With("launcher.war3_exit"), SizeIs(1));
  EXPECT_THAT(mem.With("launcher.war3_exit")[0], HasSubstr(R"("pid":77,"exit_code":1,"dur_s":0})"));

  // Switched off: the plug-ins come out again and the removal is logged.
  l.Helper->Off = true;
  // Off turns the helper install into a removal, while with no Keys and Ping off applyKeys returns
  // before touching anything; both still run before the failing Start.
  l.Keys.reset();
  l.Overlay.Ping = false;
  l.Sys.Start = [&](const Install&) -> Result<Started> { return Fail("CreateProcess: access denied"); };
  r = l.Launch(inst);
  EXPECT_EQ(ErrText(r.Err), "CreateProcess: access denied");
  EXPECT_THAT(mem.With("launcher.war3_start_fail")[0], HasSubstr(R"("err":"CreateProcess: access denied")"));
  // The removal includes the INI file, recognized by its header line.
  EXPECT_THAT(mem.With("launcher.helper_remove")[0],
              HasSubstr(R"("removed":["RampartLoader.mix","Rampart.dll","d3d9.dll","Rampart.ini"])"));
  EXPECT_TRUE(mem.With("launcher.keys_remove").empty()) << "no keys and no ping: the key files are not touched";
  EXPECT_TRUE(fs::exists(dir / "KYTKeys.mix"));
}

TEST(Launcher, InstallErrorsDoNotStopTheStart) {
  logx::testing::MemoryLog mem;
  testing::TempDir dir("kyt-launch");
  fs::create_directories(dir / "Rampart.dll");    // unreadable as a file
  fs::create_directories(dir / "KYTKeys.mix" / "x");  // cannot be replaced
  FakeSystem fake;
  Launcher l{.Sys = fake.Make(), .Log = mem.Logger(), .Helper = rampart::Settings{}, .Overlay = {.Ping = true}};
  // An empty wait function makes the exit logger report code -1.
  l.Sys.Start = [&](const Install&) -> Result<Started> { return Started{5, {}}; };
  auto r = l.Launch({PathUtf8(dir.Path()), PathUtf8(dir / "War3.exe"), "setting", "1.27.0.52240"});
  // A Status converts to true on success, so Err holds no error here while both install statuses
  // hold failures.
  EXPECT_TRUE(r.Err);
  EXPECT_FALSE(r.HelperErr);
  EXPECT_FALSE(r.KeysErr);
  EXPECT_THAT(mem.With("launcher.helper_fail")[0], HasSubstr(R"("off":false,"err":"open )"));
  EXPECT_THAT(mem.With("launcher.keys_fail")[0], HasSubstr(R"("on":false,"err":"写入 KYTKeys.mix: )"));
  // The exit is logged by a task of its own; the log must outlive it.
  for (int i = 0; i < 200 && mem.With("launcher.war3_exit").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_THAT(mem.With("launcher.war3_exit")[0], HasSubstr(R"("exit_code":-1)"));
}

}  // namespace
}  // namespace kyt::launcher
