/*
 * Encrypts and decrypts a byte string for the current Windows user through DPAPI. Strings are
 * converted to and from DATA_BLOB, and failures become errors that carry the system message.
 */
#include "internal/winapi/dpapi.hpp"

#include <windows.h>
#include <dpapi.h>

#include <system_error>

namespace kyt::winapi {

namespace {

Error winError(std::string_view what) {
  return Errorf("{}: {}", what, std::error_code(static_cast<int>(GetLastError()), std::system_category()).message());
}

// The blob borrows the bytes of `s` without copying them, so `s` must outlive the call that uses
// the blob.
DATA_BLOB blobOf(const std::string& s) {
  return DATA_BLOB{static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

// DPAPI allocates the output with LocalAlloc, so the bytes are copied into the string before
// LocalFree releases them.
std::string take(DATA_BLOB& out) {
  std::string s(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return s;
}

}  // namespace

Result<std::string> ProtectForUser(const std::string& plain) {
  DATA_BLOB in = blobOf(plain), out{};
  if (!CryptProtectData(&in, L"kyt-session", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Fail(winError("CryptProtectData"));
  }
  return take(out);
}

Result<std::string> UnprotectForUser(const std::string& data) {
  DATA_BLOB in = blobOf(data), out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Fail(winError("CryptUnprotectData"));
  }
  return take(out);
}

}  // namespace kyt::winapi
