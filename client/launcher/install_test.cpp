/*
 * Tests the PE version reader on fixture Game.dll images, on text and on truncated images, then
 * Check and Find on folders built under a temporary directory. Each System given has FileVersion
 * set to peFileVersion, and only the Find test adds Candidates, so no registry or process
 * operation is used.
 */
#include "client/launcher/install.hpp"

#include <gtest/gtest.h>

#include "client/launcher/pe_version.hpp"
#include "internal/base/atomic_file.hpp"
#include "internal/base/file.hpp"
#include "internal/base/path.hpp"
#include "internal/base/testing/temp_dir.hpp"

namespace kyt::launcher {
namespace {

namespace fs = std::filesystem;

// A macro defined outside this file; the tests read the folders "1.27", "1.26" and "nover" under
// it, each with a Game.dll.
const fs::path kFixtures = KYT_FIXTURE_DIR;

TEST(PEVersion, ReadsRealImagesAndRejectsOthers) {
  EXPECT_EQ(peFileVersion(PathUtf8(kFixtures / "1.27" / "Game.dll")).value_or("?"), "1.27.0.52240");
  EXPECT_EQ(peFileVersion(PathUtf8(kFixtures / "1.26" / "Game.dll")).value_or("?"), "1.26.0.6401");
  EXPECT_EQ(ErrText(peFileVersion(PathUtf8(kFixtures / "nover" / "Game.dll"))), "no version resource");
  EXPECT_EQ(ErrText(PEFileVersion("just text")), "not a PE file");
  EXPECT_EQ(ErrText(PEFileVersion("")), "not a PE file");

  // Every prefix of a real image gives an error, never a read past the end.
  std::string image = ReadFile(kFixtures / "1.27" / "Game.dll").value();
  // Tries every seventh length from 0 up; a short prefix must fail rather than read past its end.
  for (size_t n = 0; n < image.size(); n += 7) {
    auto v = PEFileVersion(std::string_view(image).substr(0, n));
    // A prefix long enough to hold the version resource may pass, but it must then give the full
    // image's version.
    if (v) {
      EXPECT_EQ(*v, "1.27.0.52240");
    }
  }
}

class Folders : public ::testing::Test {
 protected:
  // A game folder with the given Game.dll copy and executable names.
  fs::path game(const std::string& name, const char* version, std::vector<std::string> exes) {
    fs::path d = dir / Utf8Path(name);
    fs::create_directories(d);
    // A null version leaves the folder without Game.dll.
    if (version) fs::copy_file(kFixtures / version / "Game.dll", d / "Game.dll");
    // The executables hold only "MZ", since Check looks only at whether they exist; the version is
    // read from Game.dll alone.
    for (const auto& e : exes) EXPECT_TRUE(WriteFileAtomic(d / e, "MZ"));
    return d;
  }
  System sys() const {
    System s;
    // Only FileVersion is set, so Find with this System sees no registry candidates.
    s.FileVersion = peFileVersion;
    return s;
  }
  // Each test gets its own directory from the fixture.
  testing::TempDir dir{"kyt-war3-folders"};
};

TEST_F(Folders, CheckCandidates) {
  // A folder name outside ASCII checks the UTF-8 path conversion in both directions.
  const fs::path good = game("魔兽争霸", "1.27", {"War3.exe"});
  const fs::path old = game("war3-126", "1.26", {"War3.exe"});
  const fs::path noDll = game("no-dll", nullptr, {"War3.exe"});
  const fs::path otherExe = game("other-exe", "1.27", {"Frozen Throne.exe"});
  const std::string g = PathUtf8(good), o = PathUtf8(old), n = PathUtf8(noDll), x = PathUtf8(otherExe);

  struct Case {
    const char* what;
    std::string path;
    std::string error;  // empty: passes
  };
  // An empty error means the path must pass with version 1.27.0.52240 and source "setting".
  const Case cases[] = {
      {"folder", g, ""},
      {"pasted with quotes and spaces", "  \"" + g + "/\"  ", ""},
      {"the executable", g + "/War3.exe", ""},
      {"another executable name given in full", x + "/Frozen Throne.exe", ""},
      {"another executable name as a folder", x, x + "：目录里没有 War3.exe"},
      {"not an executable", g + "/Game.dll", g + "/Game.dll：目录里没有 War3.exe"},
      {"without Game.dll", n, n + "：目录里没有 Game.dll"},
      {"version 1.26", o, o + " 是 1.26.0.6401，不是 1.27 版"},
      {"missing", g + "/nope", g + "/nope：file does not exist"},
      {"blank", "  \"\" ", "没找到魔兽争霸 1.27"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto inst = Check(sys(), c.path, "setting");
    if (!c.error.empty()) {
      EXPECT_EQ(ErrText(inst), c.error);
      continue;
    }
    ASSERT_TRUE(inst) << inst.error().Text();
    EXPECT_EQ(inst->Version, "1.27.0.52240");
    EXPECT_EQ(inst->Source, "setting");
    // Whether a folder or the executable was given, the reported Exe lies directly inside the
    // reported Dir.
    EXPECT_EQ(fs::path(Utf8Path(inst->Exe)).parent_path(), Utf8Path(inst->Dir));
  }
  // The quotes and the trailing slash are both stripped, so Dir equals the plain folder path.
  auto inst = Check(sys(), "\"" + g + "/\"", "setting").value();
  EXPECT_EQ(inst.Dir, g);
  EXPECT_EQ(inst.Exe, g + "/War3.exe");

  // The causes stay recognisable, and no version reader means this system cannot check at all.
  EXPECT_TRUE(Is(Check(sys(), o, "setting"), ErrNot127));
  // Is finds the cause through the path text added in front of it.
  EXPECT_TRUE(Is(Check(sys(), g + "/nope", "setting"), ErrNotExist));
  // An empty System has no FileVersion, so even a valid folder fails with ErrWindowsOnly.
  EXPECT_EQ(ErrText(Check(System{}, g, "setting")), "只支持 Windows");
}

TEST_F(Folders, FindPrefersTheSavedPathAndListsFoldersOnce) {
  const fs::path good = game("War3", "1.27", {"War3.exe"});
  const fs::path second = game("Second", "1.27", {"War3.exe"});
  const fs::path old = game("Old", "1.26", {"War3.exe"});
  System s = sys();
  // The same folder in capital letters checks that Find keeps each folder only once.
  const std::string upper = PathUtf8(dir / "WAR3");  // the same folder in other letter case
  s.Candidates = [&] {
    return std::vector<Candidate>{{PathUtf8(good), "hkcu_install"},
                                  {upper, "hklm_game"},
                                  {PathUtf8(old), "hklm_install"},
                                  {PathUtf8(second), "hklm_install"}};
  };
  // On a case-sensitive file system "WAR3" does not exist; make it so that it names the same folder.
  fs::create_symlink(good, dir / "WAR3");

  auto found = Find(s, "");
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(found->Best.Source, "hkcu_install");
  // The candidates give good (kept, Best), WAR3 (same folder, dropped), old (1.26, skipped) and
  // second (kept), which makes 2.
  ASSERT_EQ(found->All.size(), 2u);
  EXPECT_EQ(found->All[1].Dir, PathUtf8(second));

  auto saved = Find(s, PathUtf8(second));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Best.Source, "setting");
  // The saved second comes first, then good is kept; WAR3 repeats good, old fails and second is
  // already in the list, which makes 2.
  EXPECT_EQ(saved->All.size(), 2u) << "the saved folder is not listed again";

  // A wrong saved path is reported, not replaced by a registry installation.
  EXPECT_EQ(ErrText(Find(s, PathUtf8(old))), PathUtf8(old) + " 是 1.26.0.6401，不是 1.27 版");

  // A saved path of only spaces counts as unset; old fails on its version and "" fails as blank,
  // so nothing passes and Find returns ErrNotFound.
  s.Candidates = [&] { return std::vector<Candidate>{{PathUtf8(old), "hkcu_install"}, {"", "hklm_game"}}; };
  EXPECT_EQ(ErrText(Find(s, "  ")), "没找到魔兽争霸 1.27");
}

}  // namespace
}  // namespace kyt::launcher
