/*
 * Tests for the plug-in module. Normalized clamps camera distance and frame cap and drops unknown
 * wide-screen words, INI renders settings as CRLF lines, and Settings JSON leaves zero values out.
 * Install and Remove are run against a fresh temporary folder, which the Folder fixture provides
 * with read, put and has helpers. Those tests check which files each call keeps, replaces, backs
 * up or removes, and how InstallResult lists them.
 */
#include "client/rampart/rampart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/resources/resources.hpp"
#include "internal/base/atomic_file.hpp"
#include "internal/base/file.hpp"
#include "internal/base/testing/temp_dir.hpp"

namespace kyt::rampart {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Rampart, NormalizedBringsValuesIntoRange) {
  struct Case {
    int64_t camera, fps;
    const char* wide;
    int64_t wantCamera, wantFps;
    const char* wantWide;
  };
  // Zero means the defaults 1650 and 165. Values below range rise to 100 and 30, and negatives do
  // too rather than counting as zero. Values above range fall to 5000 and 300. Only lowercase "on"
  // and "off" survive, so "ON" and "auto" both become "" (automatic).
  const Case cases[] = {
      {0, 0, "", 1650, 165, ""},     {99, 29, "on", 100, 30, "on"},   {5001, 301, "off", 5000, 300, "off"},
      {-7, -1, "ON", 100, 30, ""},   {3000, 240, "auto", 3000, 240, ""},
  };
  for (const auto& c : cases) {
    // Each case has a different camera value, so tracing it names the failing case.
    SCOPED_TRACE(c.camera);
    Settings s;
    s.CameraDistance = c.camera;
    s.MaxFPS = c.fps;
    s.WideScreen = c.wide;
    // A flag outside the ranged fields, set here to show that Normalized leaves it as it is.
    s.NoMute = true;
    Settings n = Normalized(s);
    EXPECT_EQ(n.CameraDistance, c.wantCamera);
    EXPECT_EQ(n.MaxFPS, c.wantFps);
    EXPECT_EQ(n.WideScreen, c.wantWide);
    EXPECT_TRUE(n.NoMute);
  }
}

TEST(Rampart, IniText) {
  // Default settings with wide screen resolved to true: every enhancement line reads true except
  // AutoFullScreen, and every line ends in CRLF.
  EXPECT_EQ(INI(Normalized({}), true),
            "# 由 Tavro 对战平台写入（客户端「设置 → 游戏增强」），在这里改会被覆盖。插件 Rampart v1.21-20261104，GPL-3.0。\r\n"
            "[Options]\r\n"
            "UnlockFPS = true\r\n"
            "ShowFPS = true\r\n"
            "WideScreen = true\r\n"
            "AutoFullScreen = false\r\n"
            "UnlockMapSize = true\r\n"
            "ShowHPBar = true\r\n"
            "ShowMPBar = true\r\n"
            "AutoSaveReplay = true\r\n"
            "FpsLimit = true\r\n"
            "TargetFps = 165\r\n"
            "HighCounter = true\r\n"
            "BackgroundMute = true\r\n"
            "CameraDistance = 1650\r\n");
  // HideFPS, NoManaBar, NoAutoReplay and NoMute each turn one INI key to false: ShowFPS,
  // ShowMPBar, AutoSaveReplay and BackgroundMute.
  Settings s{.CameraDistance = 2400, .HideFPS = true, .MaxFPS = 60, .NoManaBar = true, .NoAutoReplay = true, .NoMute = true};
  std::string t = INI(Normalized(s), false);
  // The CRLF on both sides pins each needle to a whole line, so "TargetFps = 60" cannot match a
  // longer value or another key ending the same way.
  for (const char* line : {"\r\nShowFPS = false\r\n", "\r\nWideScreen = false\r\n", "\r\nShowMPBar = false\r\n",
                           "\r\nAutoSaveReplay = false\r\n", "\r\nTargetFps = 60\r\n", "\r\nBackgroundMute = false\r\n",
                           "\r\nCameraDistance = 2400\r\n"}) {
    EXPECT_NE(t.find(line), std::string::npos) << line;
  }
}

TEST(Rampart, SettingsJsonLeavesZeroValuesOut) {
  // Every Settings field carries OmitEmpty, so the defaults encode to an empty object; decoding
  // ignores the unknown key.
  EXPECT_EQ(json::Encode(Settings{}), "{}");
  auto s = json::Decode<Settings>(R"({"max_fps":120,"wide_screen":"off","unknown":1})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->MaxFPS, 120);
  EXPECT_EQ(s->WideScreen, "off");
}

class Folder : public ::testing::Test {
 protected:
  // A file that cannot be read becomes "<missing>", which compares unequal to any expected content
  // instead of throwing.
  std::string read(std::string_view name) const { return ReadFile(dir / std::string(name)).value_or("<missing>"); }
  // An ASSERT inside a void helper returns only from the helper, so the calling test carries on
  // after a failed write.
  void put(std::string_view name, std::string_view bytes) { ASSERT_TRUE(WriteFileAtomic(dir / std::string(name), bytes)); }
  bool has(std::string_view name) const { return fs::exists(dir / std::string(name)); }
  testing::TempDir dir{"kyt-rampart"};
};

TEST_F(Folder, InstallKeepReplaceAndRemove) {
  // Empty folder, default settings: all three files are new, in this order. Automatic wide screen
  // resolves to true because no kRenderEdge file is present.
  auto [first, s1] = Install(dir.Path(), {});
  ASSERT_TRUE(s1) << s1.error().Text();
  EXPECT_THAT(first.InstalledFiles, ElementsAre("RampartLoader.mix", "Rampart.dll", "d3d9.dll"));
  EXPECT_TRUE(first.WideScreen);
  EXPECT_FALSE(first.RenderEdge);
  EXPECT_EQ(read("d3d9.dll"), resources::D3D9Forwarder());
  EXPECT_TRUE(Installed(dir.Path()));

  // Unchanged settings: everything kept, only the INI written, no backup.
  put("Rampart.ini", "old");
  // The INI was overwritten with "old" first. The assertions show it is rewritten even though all
  // three plug-in files are kept, and kept files get no .kyt-bak backup.
  auto [second, s2] = Install(dir.Path(), {});
  ASSERT_TRUE(s2);
  EXPECT_THAT(second.KeptFiles, ElementsAre("RampartLoader.mix", "Rampart.dll", "d3d9.dll"));
  EXPECT_THAT(second.InstalledFiles, IsEmpty());
  EXPECT_TRUE(read("Rampart.ini").starts_with("# 由 Tavro"));
  EXPECT_FALSE(has("d3d9.dll.kyt-bak"));

  // Off: the client's files and INI go, in order, "Rampart.ini" last.
  auto [off, s3] = Install(dir.Path(), {.Off = true});
  ASSERT_TRUE(s3);
  // Besides the order, this list shows that Off also reports the INI as removed.
  EXPECT_THAT(off.RemovedFiles, ElementsAre("RampartLoader.mix", "Rampart.dll", "d3d9.dll", "Rampart.ini"));
  EXPECT_FALSE(off.WideScreen);
  EXPECT_FALSE(has("Rampart.dll") || has("Rampart.ini"));
  EXPECT_FALSE(Installed(dir.Path()));
}

TEST_F(Folder, ForeignFilesAreBackedUpOnce) {
  // A foreign d3d9.dll and the kRenderEdge file are placed before the first install.
  put("d3d9.dll", "somebody else's d3d9");
  put(std::string(kRenderEdge), "x");
  auto [res, st] = Install(dir.Path(), {});
  ASSERT_TRUE(st) << st.error().Text();
  // Only d3d9.dll existed beforehand with other content, so only it counts as replaced; the other
  // two are installed fresh.
  EXPECT_THAT(res.ReplacedFiles, ElementsAre("d3d9.dll"));
  EXPECT_THAT(res.InstalledFiles, ElementsAre("RampartLoader.mix", "Rampart.dll"));
  EXPECT_TRUE(res.RenderEdge);
  EXPECT_FALSE(res.WideScreen) << "automatic wide screen yields to RenderEdge";
  EXPECT_NE(read("Rampart.ini").find("\r\nWideScreen = false\r\n"), std::string::npos);
  EXPECT_EQ(read("d3d9.dll.kyt-bak"), "somebody else's d3d9");

  // A client update ships another build: the old build is replaced, the user's file stays backed up.
  put("d3d9.dll", std::string("MZ earlier ") + std::string(resources::kPluginBuildMark) + " build");
  // "on" forces wide screen on even though the kRenderEdge file is present.
  auto [update, st2] = Install(dir.Path(), {.WideScreen = "on"});
  ASSERT_TRUE(st2);
  EXPECT_THAT(update.ReplacedFiles, ElementsAre("d3d9.dll"));
  EXPECT_TRUE(update.WideScreen);
  EXPECT_EQ(read("d3d9.dll"), resources::D3D9Forwarder());
  EXPECT_EQ(read("d3d9.dll.kyt-bak"), "somebody else's d3d9");

  // Remove leaves foreign files and a foreign INI alone; backups are not restored.
  put("Rampart.dll", "foreign plug-in");
  put("Rampart.ini", "; my own settings");
  auto [removed, st3] = Remove(dir.Path());
  ASSERT_TRUE(st3);
  EXPECT_THAT(removed.RemovedFiles, ElementsAre("RampartLoader.mix", "d3d9.dll"));
  EXPECT_EQ(read("Rampart.dll"), "foreign plug-in");
  EXPECT_EQ(read("Rampart.ini"), "; my own settings");
  EXPECT_EQ(read("d3d9.dll.kyt-bak"), "somebody else's d3d9");
  EXPECT_FALSE(has("d3d9.dll"));
}

TEST_F(Folder, Errors) {
  // The subfolder does not exist, so the first write fails. The error text starts with the write
  // prefix naming RampartLoader.mix (rfind at 0 is a starts-with test), and that name already
  // appears in InstalledFiles.
  auto [res, st] = Install(dir / "missing", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text().rfind("写入 RampartLoader.mix: ", 0), 0u) << st.error().Text();
  EXPECT_THAT(res.InstalledFiles, ElementsAre("RampartLoader.mix"));

  // A folder in place of a plug-in file cannot be read: that error passes through unchanged.
  fs::create_directories(dir / "Rampart.dll");
  auto [res2, st2] = Install(dir.Path(), {});
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().Text().rfind("open ", 0), 0u) << st2.error().Text();
  EXPECT_THAT(res2.InstalledFiles, ElementsAre("RampartLoader.mix"));
  EXPECT_FALSE(Installed(dir.Path()));
}

}  // namespace
}  // namespace kyt::rampart
