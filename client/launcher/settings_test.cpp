/*
 * Tests loading and saving the settings file: a missing file gives defaults without error, broken
 * or mistyped files give an error with partial results, and saving goes through a temporary file,
 * sets owner-only permissions and round-trips. Permission checks use POSIX stat.
 */
#include "client/launcher/settings.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "internal/base/atomic_file.hpp"
#include "internal/base/file.hpp"
#include "internal/base/testing/temp_dir.hpp"

namespace kyt::launcher {
namespace {

namespace fs = std::filesystem;

TEST(Settings, MissingBrokenAndPartialFiles) {
  testing::TempDir dir("kyt-settings");
  auto [none, st] = LoadSettings(dir.Path());
  EXPECT_TRUE(st);
  EXPECT_EQ(none, Settings{});

  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // Each text is written and then loaded; ok says whether loading should succeed, and unknown keys
  // are ignored rather than rejected.
  const Case cases[] = {
      {"one key", R"({"no_auto_join":true})", true},
      {"unknown keys", R"({"no_auto_join":true,"future":{"x":1}})", true},
      {"broken JSON", R"({"no_auto_join":tru)", false},
      {"wrong type", R"({"helper":{"max_fps":"fast"},"no_auto_join":true})", false},
      {"not an object", "[1,2]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileAtomic(dir / "settings.json", c.text));
    auto [s, err] = LoadSettings(dir.Path());
    EXPECT_EQ(err.has_value(), c.ok) << ErrText(err);
    // Whatever the outcome, fields absent from the text stay at their defaults.
    EXPECT_EQ(s.Helper, rampart::Settings{});
    EXPECT_TRUE(s.War3Path.empty());
  }
  ASSERT_TRUE(WriteFileAtomic(dir / "settings.json", R"({"no_auto_join":true})"));
  EXPECT_TRUE(LoadSettings(dir.Path()).first.NoAutoJoin);
}

TEST(Settings, SavedThroughATemporaryFileOwnerOnly) {
  testing::TempDir dir("kyt-settings");
  const auto folder = dir / "a" / "kyt";
  Settings s;
  s.NoAutoJoin = true;
  s.Keys.Grid[0] = "Q";
  s.Helper.MaxFPS = 120;
  fs::create_directories(folder);
  // A leftover temporary file is overwritten by the save and gone after it.
  ASSERT_TRUE(WriteFileAtomic(folder / "settings.json.tmp", "stale from a crash"));
  ASSERT_TRUE(SaveSettings(folder, s));
  EXPECT_FALSE(fs::exists(folder / "settings.json.tmp"));
  std::string text = ReadFile(folder / "settings.json").value();
  // Only non-default optional fields appear, and "helper" holds just the changed max_fps.
  EXPECT_TRUE(text.starts_with("{\n  \"no_auto_join\": true,\n  \"helper\": {\n    \"max_fps\": 120\n  },\n  \"keys\": {\n"))
      << text;
  EXPECT_TRUE(text.ends_with("    \"map\": null\n  }\n}\n")) << text;
  EXPECT_EQ(LoadSettings(folder).first, s);

  struct stat st{};
  ASSERT_EQ(::stat((folder / "settings.json").c_str(), &st), 0);
  // The file is 0600, and a folder created by the save is 0700, from the owner_all passed to
  // MakeDirs.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto fresh = dir / "new" / "deeper";
  ASSERT_TRUE(SaveSettings(fresh, {}));
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Defaults leave every optional key out but always write "helper" and "keys".
  auto defaults = json::Parse(ReadFile(fresh / "settings.json").value()).value();
  // Two keys remain because every OmitEmpty field at its default is left out.
  EXPECT_EQ(defaults.size(), 2u);
  EXPECT_TRUE(defaults["helper"].empty());
  EXPECT_EQ(defaults["keys"]["grid"].size(), 12u);
  EXPECT_EQ(defaults["keys"]["items"].size(), 6u);
}

}  // namespace
}  // namespace kyt::launcher
