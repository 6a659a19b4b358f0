#include "internal/base/env.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kyt {

std::optional<std::string> Getenv(const char* name) {
#ifdef _WIN32
  std::wstring wname(name, name + std::char_traits<char>::length(name));
  const wchar_t* v = _wgetenv(wname.c_str());
  if (!v) return std::nullopt;
  int wlen = static_cast<int>(std::wcslen(v));
  if (wlen == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, v, wlen, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, v, wlen, out.data(), n, nullptr, nullptr);
  return out;
#else
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
#endif
}

}  // namespace kyt
