/*
 * A scratch folder for one test: the constructor names it with the prefix and hex-encoded random
 * bytes under the system temp directory and creates it, and the destructor removes the whole tree.
 */
#pragma once
// TempDir: a fresh folder for one test, removed with everything in it when the test ends.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "internal/base/encoding.hpp"
#include "internal/base/random.hpp"

namespace kyt::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kyt-test") {
    uint8_t id[8] = {};
    (void)SecureRandom(id, sizeof id);
    path_ = std::filesystem::temp_directory_path() /
            (std::string(prefix) + "-" + HexEncode(std::string_view(reinterpret_cast<const char*>(id), sizeof id)));
    // Without an error_code argument this throws std::filesystem::filesystem_error when the folder
    // cannot be made.
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload does not throw, so a failed removal cannot escape the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copies are deleted so only one object ever removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kyt::testing
