/*
 * Checks whole-file and positional reads against a file written atomically under a non-ASCII name.
 * This covers short reads at the end, reads after Close and an empty file. It also checks that a
 * missing file or missing parent folder is recognisable as ErrNotExist, while a folder is not.
 */
#include "internal/base/file.hpp"

#include <gtest/gtest.h>

#include "internal/base/atomic_file.hpp"
#include "internal/base/path.hpp"
#include "internal/base/testing/temp_dir.hpp"

namespace kyt {
namespace {

TEST(File, ReadsWholeFilesAndByPosition) {
  testing::TempDir dir;
  auto path = dir / Utf8Path("数据.bin");
  std::string content(70000, '\0');
  // Bytes made from i * 7 differ between nearby positions, so a read at the wrong offset would not
  // match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(WriteFileAtomic(path, content));

  auto whole = ReadFile(path);
  ASSERT_TRUE(whole) << whole.error().Text();
  EXPECT_EQ(*whole, content);

  auto f = File::Open(path);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Size().value_or(0), content.size());
  char buf[16];
  EXPECT_EQ(f->ReadAt(1000, buf, sizeof buf).value_or(0), sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), content.substr(1000, sizeof buf));
  // Short at the end, nothing beyond it.
  EXPECT_EQ(f->ReadAt(content.size() - 5, buf, sizeof buf).value_or(0), 5u);
  // An offset past the end reads nothing and is not an error; the default of 99 would reveal a
  // failure.
  EXPECT_EQ(f->ReadAt(content.size() + 100, buf, sizeof buf).value_or(99), 0u);
  ASSERT_TRUE(f->Close());
  EXPECT_FALSE(f->ReadAt(0, buf, 1));

  ASSERT_TRUE(WriteFileAtomic(dir / "empty", ""));
  EXPECT_EQ(ReadFile(dir / "empty").value_or("x"), "");
}

TEST(File, MissingFilesAreRecognisable) {
  testing::TempDir dir;
  auto missing = ReadFile(dir / "nope.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  EXPECT_NE(missing.error().Text().find("nope.txt"), std::string::npos);
  EXPECT_TRUE(Is(File::Open(dir / "no-dir" / "x"), ErrNotExist));

  // A folder where a file is expected is an error, but not a missing file.
  auto folder = ReadFile(dir.Path());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(Is(folder.error(), ErrNotExist));
}

}  // namespace
}  // namespace kyt
