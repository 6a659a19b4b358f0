/*
 * Checks what WriteFileAtomic leaves on disk: the replaced content, no temporary file after
 * success or failure, and, on POSIX, exact file modes under a restrictive umask.
 */
#include "internal/base/atomic_file.hpp"

#include <gtest/gtest.h>

#include "internal/base/path.hpp"

#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kyt {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by random seed and test name so each test gets its own, and any leftover
    // from a crashed run is removed first.
    dir_ = fs::temp_directory_path() / fs::path("kyt-atomic-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& p) {
    // The file is read in binary so zero bytes and line endings come back unchanged.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(AtomicFile, ReplacesTargetAndLeavesNoTemporary) {
  // A non-ASCII name exercises the path conversion in both the target and the suffixed temporary
  // name.
  auto target = dir_ / Utf8Path("设置.json");
  ASSERT_TRUE(WriteFileAtomic(target, "old"));
  // The explicit length of 9 keeps the embedded zero byte in the data.
  ASSERT_TRUE(WriteFileAtomic(target, std::string("new\0bytes", 9), {.suffix = ".kyt-tmp"}));
  EXPECT_EQ(read(target), std::string("new\0bytes", 9));
  EXPECT_FALSE(fs::exists(dir_ / Utf8Path("设置.json.kyt-tmp")));
  EXPECT_FALSE(fs::exists(dir_ / Utf8Path("设置.json.tmp")));
}

TEST_F(AtomicFile, FailureKeepsOldTargetAndRemovesTemporary) {
  // The target is a non-empty folder: the rename must fail after the temporary file was written.
  auto target = dir_ / "busy";
  fs::create_directories(target / "inside");
  auto st = WriteFileAtomic(target, "data");
  EXPECT_FALSE(st);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(dir_ / "busy.tmp"));

  // A missing folder fails at the first step.
  EXPECT_FALSE(WriteFileAtomic(dir_ / "missing" / "f.json", "x"));
}

#ifndef _WIN32
TEST_F(AtomicFile, PermissionsAreExactDespiteUmask) {
  // A umask of 0077 alone would turn a 0644 open into 0600, so the 0644 case passes only because
  // writeTemp calls fchmod.
  auto old = ::umask(0077);
  auto target = dir_ / "session.json";
  struct Case {
    fs::perms perms;
    mode_t want;
  } cases[] = {{fs::perms(0600), 0600}, {fs::perms(0644), 0644}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_TRUE(WriteFileAtomic(target, "secret", {.perms = c.perms}));
    struct stat sb {};
    ASSERT_EQ(::stat(target.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, c.want);
  }
  ::umask(old);
}
#endif

}  // namespace
}  // namespace kyt
