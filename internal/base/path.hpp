#pragma once
// Conversions between paths and UTF-8 text, the same on every system (on Windows the narrow
// std::filesystem conversions use the ANSI code page, which cannot hold Chinese names everywhere).

#include <filesystem>
#include <string>
#include <string_view>

namespace kyt {

// The path named by UTF-8 text.
inline std::filesystem::path Utf8Path(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The UTF-8 text of a path.
inline std::string PathUtf8(const std::filesystem::path& p) {
  auto s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace kyt
