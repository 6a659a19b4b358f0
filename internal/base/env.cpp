/*
 * Reads and writes process environment variables as UTF-8 text. On Windows, names and values pass
 * through the wide-character API with UTF-8 conversion, so non-ASCII text survives. Elsewhere the
 * bytes pass through unchanged.
 */
#include "internal/base/env.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kyt {

#ifdef _WIN32
namespace {
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  // The first call measures the converted length and the second writes into a buffer of that size.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}
}  // namespace
#endif

std::optional<std::string> Getenv(const char* name) {
#ifdef _WIN32
  std::wstring wname = widen(name);
  const wchar_t* v = _wgetenv(wname.c_str());
  if (!v) return std::nullopt;
  int wlen = static_cast<int>(std::wcslen(v));
  // An empty value returns an empty string without a conversion call; it is still told apart from
  // an unset variable, which gives nullopt.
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

void Setenv(const char* name, std::optional<std::string_view> value) {
#ifdef _WIN32
  // An empty value removes a variable on Windows, as does no value.
  _wputenv_s(widen(name).c_str(), value ? widen(*value).c_str() : L"");
#else
  if (value) {
    ::setenv(name, std::string(*value).c_str(), 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

}  // namespace kyt
