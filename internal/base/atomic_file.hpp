#pragma once
// Replacing a file so that no reader ever sees it half-written: write a temporary file beside it,
// then rename it over the target.

#include <filesystem>
#include <string>
#include <string_view>

#include "internal/base/error.hpp"

namespace kyt {

struct AtomicWriteOptions {
  std::string suffix = ".tmp";  // the temporary file is target + suffix
  std::filesystem::perms perms = std::filesystem::perms(0644);
};

// Writes `data` to `target` + suffix, flushes it to disk and renames it over `target`. The old
// target stays untouched until the rename; on any failure the temporary file is removed and the
// old target kept. The new file gets exactly `perms` (on Windows only the read-only bit applies).
[[nodiscard]] Status WriteFileAtomic(const std::filesystem::path& target, std::string_view data,
                                     const AtomicWriteOptions& options = {});

}  // namespace kyt
