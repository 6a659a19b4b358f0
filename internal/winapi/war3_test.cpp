/*
 * Exercises the game helpers against the registry, fixture binaries and a test executable. A
 * fixture empties the game's keys in HKCU and in HKLM's 32-bit view before and after each registry
 * test, and its helpers write text and number values there. The process test copies an executable
 * that records its argument count and exits with a code read from its working folder.
 */
#include "internal/winapi/war3.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/base/atomic_file.hpp"
#include "internal/base/path.hpp"
#include "internal/base/testing/temp_dir.hpp"

namespace kyt::winapi {
namespace {

namespace fs = std::filesystem;

// The game's registry keys, emptied before and after each test (they live in the test's own prefix).
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kWar3Key);
    HKEY lm = nullptr;
    // HKLM is opened at Software in the 32-bit view, so the deletion hits the same view that
    // registryCandidates reads.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &lm) == ERROR_SUCCESS) {
      RegDeleteTreeW(lm, L"Blizzard Entertainment\\Warcraft III");
      RegCloseKey(lm);
    }
  }
  static void setText(HKEY root, REGSAM view, const std::wstring& sub, const wchar_t* name, const std::wstring& value,
                      DWORD type = REG_SZ) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &k, nullptr), ERROR_SUCCESS);
    // The byte count includes the terminating zero: (n + 1) * 2 bytes for n characters.
    ASSERT_EQ(RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(k);
  }
  static void setNumber(const std::wstring& sub, const wchar_t* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
    RegCloseKey(k);
  }
};

TEST_F(Registry, CandidatesInOrder) {
  EXPECT_TRUE(registryCandidates().empty());
  // Only the HKCU InstallPath and the folder of the HKLM GamePath qualify. The second entry loses
  // "War3.exe" but keeps its own case, "games".
  setText(HKEY_CURRENT_USER, 0, kWar3Key, L"InstallPath", L"C:\\Games\\魔兽争霸");
  setText(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kWar3Key, L"GamePath", L"C:\\games\\魔兽争霸\\War3.exe");
  setText(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kWar3Key, L"InstallPath", L"   ");  // blank: skipped
  auto c = registryCandidates();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].path, "C:\\Games\\魔兽争霸");
  EXPECT_EQ(c[0].source, "hkcu_install");
  EXPECT_EQ(c[1].path, "C:\\games\\魔兽争霸");
  EXPECT_EQ(c[1].source, "hklm_game");
}

TEST_F(Registry, GamePort) {
  const std::wstring gameplay = std::wstring(kWar3Key) + L"\\Gameplay";
  EXPECT_EQ(gamePort(), 0);
  struct Case {
    const char* what;
    std::function<void()> set;
    int want;
  };
  const Case cases[] = {
      {"number", [&] { setNumber(gameplay, L"netgameport", 6113); }, 6113},
      {"zero", [&] { setNumber(gameplay, L"netgameport", 0); }, 0},
      {"too large", [&] { setNumber(gameplay, L"netgameport", 70000); }, 0},
      {"text between spaces", [&] { setText(HKEY_CURRENT_USER, 0, gameplay, L"netgameport", L" 6113 "); }, 6113},
      {"not a number", [&] { setText(HKEY_CURRENT_USER, 0, gameplay, L"netgameport", L"61x3"); }, 0},
  };
  // Each case overwrites the same value. "zero" and "too large" are DWORDs out of range, and the
  // two text cases go through the trimmed digit parser.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    EXPECT_EQ(gamePort(), c.want);
  }
}

TEST_F(Registry, LanNameBytesRoundTrip) {
  EXPECT_FALSE(lanName());
  ASSERT_TRUE(setLANName("玩家一号"));
  EXPECT_EQ(lanName().value_or("?"), "玩家一号");
  ASSERT_TRUE(setLANName("Grubby"));
  EXPECT_EQ(lanName().value_or("?"), "Grubby");
  // A DWORD stored as userlocal makes lanName fail on its type. REG_DWORD is 4 in the Windows
  // headers, which explains the expected text.
  setNumber(std::wstring(kWar3Key) + L"\\String", L"userlocal", 5);
  EXPECT_EQ(ErrText(lanName()), "userlocal has registry type 4");
}

TEST(FileVersion, ReadsTheVersionResource) {
  const std::string dir = KYT_FIXTURE_DIR;
  // The fixtures differ in version. A file that does not exist fails with a system error rather
  // than the fixed text.
  EXPECT_EQ(fileVersion(dir + "/1.27/Game.dll").value_or("?"), "1.27.0.52240");
  EXPECT_EQ(fileVersion(dir + "/1.26/Game.dll").value_or("?"), "1.26.0.6401");
  EXPECT_EQ(fileVersion(dir + "/1.27/war3.exe").value_or("?"), "1.27.0.52240");
  EXPECT_EQ(ErrText(fileVersion(dir + "/nover/Game.dll")), "no version resource");
  EXPECT_FALSE(fileVersion(dir + "/missing/Game.dll"));
}

TEST(Process, StartsWaitsAndIsFoundRunning) {
  testing::TempDir dir("kyt-war3");
  fs::copy_file(fs::path(KYT_FIXTURE_DIR) / "1.27" / "war3.exe", dir / "war3.exe");
  // With "1500 7" the test executable stays alive about 1.5 seconds, long enough for running() to
  // see it, and then exits with 7.
  ASSERT_TRUE(WriteFileAtomic(dir / "war3-test.txt", "1500 7"));
  EXPECT_FALSE(running().has_value());

  auto p = start(PathUtf8(dir / "war3.exe"), PathUtf8(dir.Path()));
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_GT(p->pid, 0u);
  std::optional<uint32_t> seen;
  // running() is polled up to 50 times at 20 ms intervals, about one second, because the new
  // process may not appear in a snapshot at once.
  for (int i = 0; i < 50 && !seen; ++i) {
    seen = running();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(seen.value_or(0), p->pid);

  auto [code, st] = p->wait();
  EXPECT_TRUE(st);
  EXPECT_EQ(code, 7);
  std::ifstream out(dir / "war3-test.out");
  std::stringstream ss;
  ss << out.rdbuf();
  // The output file appearing in `dir` shows it was the working folder, and args=0 shows that the
  // command line held only the quoted executable.
  EXPECT_EQ(ss.str(), "args=0\n") << "started in its folder, without arguments";
  EXPECT_FALSE(running().has_value());

  EXPECT_FALSE(start(PathUtf8(dir / "missing.exe"), PathUtf8(dir.Path())));
}

}  // namespace
}  // namespace kyt::winapi
