/*
 * Checks the exact KYTKeys.ini lines for three settings variants. It then drives Install through a
 * sequence of combinations in one temporary folder, where each step starts from the files the
 * previous step left. LoadEntries is swapped for a stub so no game data is read, and the error
 * cases show that a failure stops the plug-in step and keeps the result gathered so far.
 */
#include "client/war3keys/plugin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "client/resources/resources.hpp"
#include "internal/base/atomic_file.hpp"
#include "internal/base/file.hpp"
#include "internal/base/testing/temp_dir.hpp"

namespace kyt::war3keys {
namespace {

namespace fs = std::filesystem;

// Splits on CR LF and fails the test on any trailing text without CR LF. Because every written
// line ends in CR LF, no empty tail appears.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t end = text.find("\r\n");
    EXPECT_NE(end, std::string_view::npos) << "every line ends with CR LF";
    if (end == std::string_view::npos) break;
    out.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return out;
}

const char* kHeader = "; 由 Tavro 对战平台写入（客户端「设置 → 改键」），在这里改会被覆盖。";

TEST(KeysIni, ExactLines) {
  Settings full;
  full.On = true;
  full.ItemKeep = true;
  full.Items = {"alt+q", "", "", "F1", "", ""};
  // The "bogus" mapping does not survive normalisation: the expected lines hold three mappings.
  full.Map = {{"capslock", "f1"}, {"Mouse4", "Numpad7"}, {"ctrl+shift+1", "Space"}, {"bogus", "A"}};
  Settings off = full;
  off.On = false;
  off.Probe = true;

  struct Case {
    const char* what;
    Settings settings;
    bool ping, fps;
    std::vector<std::string> want;
    int rules;
  };
  // The first case counts two item slots plus three mappings, giving 5 rules.
  const Case cases[] = {
      {"items and mappings", full, true, false,
       {kHeader, "[Options]", "Log=1", "", "[Items]", "Keep=1", "Slot1=Alt+Q", "Slot4=F1", "", "[Map]", "Count=3",
        "From1=CapsLock", "To1=F1", "From2=Mouse4", "To2=Numpad7", "From3=Ctrl+Shift+1", "To3=Space", "",
        "[Overlay]", "Ping=1", "FPS=0"},
       5},
      {"switched off with the probe", off, true, true,
       {kHeader, "[Options]", "Log=2", "Probe=1", "", "[Items]", "", "[Map]", "", "[Overlay]", "Ping=1", "FPS=1"},
       0},
      {"nothing set", Settings{}, false, false,
       {kHeader, "[Options]", "Log=1", "", "[Items]", "", "[Map]", "", "[Overlay]", "Ping=0", "FPS=0"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [text, rules] = iniText(c.ping, c.fps, c.settings);
    EXPECT_EQ(lines(text), c.want);
    EXPECT_EQ(rules, c.rules);
    // The file must not start with a UTF-8 byte-order mark.
    EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
  }
  Settings on;
  on.On = true;
  // Unlike the switched-off cases, "on with nothing set" still writes a Count line.
  EXPECT_THAT(lines(iniText(false, false, on).first), ::testing::Contains("Count=0"));
}

class PluginInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // LoadEntries is global, so the stub that returns one entry is installed here and the saved
    // value is restored in TearDown. Without the restore, later tests would see the stub.
    saved_ = LoadEntries;
    LoadEntries = [](const fs::path&) -> Result<std::vector<Entry>> {
      return std::vector<Entry>{{"CmdMove", 0, -1, -1}};
    };
  }
  void TearDown() override { LoadEntries = saved_; }
  bool has(std::string_view name) const { return fs::exists(dir / std::string(name)); }
  std::string read(std::string_view name) const { return ReadFile(dir / std::string(name)).value_or("<missing>"); }
  testing::TempDir dir{"kyt-plugin"};
  decltype(LoadEntries) saved_;
};

TEST_F(PluginInstall, WhatEachCombinationDoes) {
  Settings gridOnly;
  gridOnly.On = true;
  gridOnly.Grid[0] = "Q";
  Settings itemOnly;
  itemOnly.On = true;
  itemOnly.Items[0] = "Alt+Q";

  // Off, with the latency display: no CustomKeys.txt, the plug-in placed without rules.
  auto [r1, s1] = Install(dir.Path(), true, false, Settings{});
  ASSERT_TRUE(s1) << s1.error().Text();
  EXPECT_EQ(r1.Plugin, "installed");
  EXPECT_EQ(r1.Rules, 0);
  EXPECT_FALSE(has("CustomKeys.txt"));
  EXPECT_EQ(read("KYTKeys.mix"), resources::KYTKeysPlugin());
  // Settings that are off write no Count line, even though the plug-in is placed.
  EXPECT_EQ(read("KYTKeys.ini").find("Count="), std::string::npos);

  // The same bytes are kept untouched; the configuration is written every time.
  auto before = fs::last_write_time(dir / "KYTKeys.mix");
  // The .ini is overwritten with "stale" to prove it is rewritten. The 20 ms pause lets any
  // rewrite of the .mix show up as a changed last_write_time.
  ASSERT_TRUE(WriteFileAtomic(dir / "KYTKeys.ini", "stale"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto [r2, s2] = Install(dir.Path(), true, true, itemOnly);
  ASSERT_TRUE(s2);
  EXPECT_EQ(r2.Plugin, "kept");
  EXPECT_EQ(r2.Rules, 1);
  EXPECT_EQ(fs::last_write_time(dir / "KYTKeys.mix"), before);
  EXPECT_NE(read("KYTKeys.ini").find("Slot1=Alt+Q\r\n"), std::string::npos);
  EXPECT_FALSE(has("CustomKeys.txt")) << "no grid key: no CustomKeys.txt";

  // Grid keys alone need no plug-in: it is removed with its files.
  ASSERT_TRUE(WriteFileAtomic(dir / "KYTKeys.log", "log"));
  // Grid keys without ping need no plug-in, so removePlugin runs; fps=true does not change that.
  // Entries is 1 because the stub returns one entry.
  auto [r3, s3] = Install(dir.Path(), false, true, gridOnly);
  ASSERT_TRUE(s3);
  EXPECT_EQ(r3.Plugin, "removed");
  EXPECT_EQ(r3.Entries, 1);
  EXPECT_TRUE(has("CustomKeys.txt"));
  EXPECT_FALSE(has("KYTKeys.mix") || has("KYTKeys.ini") || has("KYTKeys.log"));

  // Nothing to remove: the state is empty and foreign files stay.
  ASSERT_TRUE(WriteFileAtomic(dir / "KYTKeys.ini", "someone else's"));
  // With no .mix present, removePlugin returns at once, so a foreign .ini survives.
  auto [r4, s4] = Install(dir.Path(), false, false, gridOnly);
  ASSERT_TRUE(s4);
  EXPECT_EQ(r4.Plugin, "");
  EXPECT_EQ(read("KYTKeys.ini"), "someone else's");

  // A different plug-in file is replaced.
  ASSERT_TRUE(WriteFileAtomic(dir / "KYTKeys.mix", "old build"));
  // ping forces the plug-in even for grid-only settings. The "old build" bytes differ, so the
  // state is "installed".
  auto [r5, s5] = Install(dir.Path(), true, false, gridOnly);
  ASSERT_TRUE(s5);
  EXPECT_EQ(r5.Plugin, "installed");
  EXPECT_TRUE(PluginInstalled(dir.Path()));
  EXPECT_EQ(read("KYTKeys.mix"), resources::KYTKeysPlugin());

  // Switched off: the client's CustomKeys.txt goes away too.
  auto [r6, s6] = Install(dir.Path(), false, false, Settings{});
  ASSERT_TRUE(s6);
  EXPECT_TRUE(r6.Removed);
  EXPECT_EQ(r6.Plugin, "removed");
  EXPECT_FALSE(has("CustomKeys.txt"));
  EXPECT_FALSE(PluginInstalled(dir.Path()));
}

TEST_F(PluginInstall, ErrorsStopBeforeThePlugin) {
  Settings s;
  s.On = true;
  s.Grid[0] = "Q";
  s.Items[0] = "F1";
  // A failing LoadEntries makes the custom-keys step fail. Install returns before the plug-in step
  // even though ping asks for it.
  LoadEntries = [](const fs::path&) -> Result<std::vector<Entry>> { return Fail("魔兽数据里没有找到按钮位置"); };
  auto [res, st] = Install(dir.Path(), true, false, s);
  EXPECT_EQ(ErrText(st), "魔兽数据里没有找到按钮位置");
  EXPECT_FALSE(PluginInstalled(dir.Path()));

  // A folder in the way of the plug-in file.
  LoadEntries = [](const fs::path&) -> Result<std::vector<Entry>> { return std::vector<Entry>{{"CmdMove", 0, -1, -1}}; };
  // A directory at the .mix path makes writeFile fail, so the status carries the "写入 KYTKeys.mix:
  // " prefix.
  fs::create_directories(dir / "KYTKeys.mix" / "x");
  auto [res2, st2] = Install(dir.Path(), true, false, s);
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().Text().rfind("写入 KYTKeys.mix: ", 0), 0u) << st2.error().Text();
  EXPECT_EQ(res2.Entries, 1) << "the result so far is kept";
}

}  // namespace
}  // namespace kyt::war3keys
