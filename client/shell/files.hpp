#pragma once
// The page's files, built into the executable.

#include <string_view>

namespace kyt::shell {

struct PageFile {
  std::string_view path;  // "/index.html", "/assets/app.js"
  std::string_view type;  // Content-Type
  std::string_view body;
};

// The built-in file at `path` ("/" is "/index.html"), or nullptr. Only the exact built-in paths
// exist; nothing is read from the disk.
const PageFile* FindPageFile(std::string_view path);

}  // namespace kyt::shell
