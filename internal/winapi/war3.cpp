/*
 * Reads and writes the game's registry settings, reads file version resources, and finds or starts
 * the game process through Win32. Registry text is read as UTF-16 and converted to UTF-8, while
 * the LAN name goes through the ANSI calls as raw bytes. Key closes each opened registry handle
 * when it goes out of scope. The handle of a started process is held by a shared_ptr inside the
 * wait function, so it stays open as long as any copy of that function exists.
 */
#include "internal/winapi/war3.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <system_error>

#include "internal/base/path.hpp"
#include "internal/base/strings.hpp"

namespace kyt::winapi {

namespace {

Error winError(std::string_view what, DWORD code) {
  return Errorf("{}: {}", what, std::error_code(static_cast<int>(code), std::system_category()).message());
}

std::wstring wide(const std::string& utf8) { return Utf8Path(utf8).wstring(); }
std::string utf8(const std::wstring& w) { return PathUtf8(std::filesystem::path(w)); }

// Owns one registry handle: out() hands its slot to a Reg*Ex call, and the destructor closes the
// handle only if a call filled it.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// A text value of the game's key, or nothing when the key or a usable value is missing.
std::optional<std::string> readText(HKEY root, REGSAM view, const wchar_t* value) {
  Key key;
  if (RegOpenKeyExW(root, kWar3Key, 0, KEY_READ | view, key.out()) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  // The first query passes no buffer, which yields only the type and the size in bytes. A 10-byte
  // value gets 5 + 1 wide characters, and the extra one leaves room for a terminator the stored
  // data may lack.
  if (RegQueryValueExW(key.get(), value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The second query reports the bytes it wrote. Trimming to that count and popping trailing zeros
  // leaves "C:\x", stored as 10 bytes, as four characters.
  buf.resize(bytes / sizeof(wchar_t));
  while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
  std::string text = utf8(buf);
  // A value made only of spaces counts as missing. The text returned is the untrimmed one.
  if (TrimSpace(text).empty()) return std::nullopt;
  return text;
}

}  // namespace

std::vector<RegCandidate> registryCandidates() {
  std::vector<RegCandidate> out;
  // HKCU is read in the default view and both HKLM values in the 32-bit view. Each entry is added
  // only when present, so the order is kept with gaps.
  if (auto v = readText(HKEY_CURRENT_USER, 0, L"InstallPath")) out.push_back({*v, "hkcu_install"});
  if (auto v = readText(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"GamePath")) {
    // GamePath names the executable; the folder is what is checked.
    out.push_back({PathUtf8(Utf8Path(*v).parent_path()), "hklm_game"});
  }
  if (auto v = readText(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"InstallPath")) out.push_back({*v, "hklm_install"});
  return out;
}

Result<std::string> fileVersion(const std::string& path) {
  const std::wstring w = wide(path);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(w.c_str(), &ignored);
  // A size of zero means failure. These two codes mark a file without a version resource, which
  // gets the fixed text instead of a system message.
  if (size == 0) {
    DWORD code = GetLastError();
    if (code == ERROR_RESOURCE_TYPE_NOT_FOUND || code == ERROR_RESOURCE_DATA_NOT_FOUND) {
      return Fail("no version resource");
    }
    return Fail(winError("GetFileVersionInfoSize", code));
  }
  std::string data(size, '\0');
  if (!GetFileVersionInfoW(w.c_str(), 0, size, data.data())) return Fail(winError("GetFileVersionInfo", GetLastError()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // The root query "\" returns the fixed-size block. A null pointer or a length shorter than the
  // block is treated as no version resource.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) || !fixed || len < sizeof *fixed) {
    return Fail("no version resource");
  }
  // Each 32-bit half holds two 16-bit parts, high word first. MS 0x0001001B and LS 0x0000CC10 give
  // "1.27.0.52240".
  return fmt::format("{}.{}.{}.{}", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                     HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
}

std::optional<uint32_t> running() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  std::optional<uint32_t> found;
  // The loop stops at the first match in snapshot order.
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    if (EqualFold(utf8(e.szExeFile), "war3.exe")) {
      found = e.th32ProcessID;
      break;
    }
  }
  CloseHandle(snap);
  return found;
}

Result<Process> start(const std::string& exe, const std::string& dir) {
  std::wstring app = wide(exe), cwd = wide(dir);
  // The command line is the quoted executable alone: the game gets no arguments.
  std::wstring cmd = L"\"" + app + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  constexpr DWORD kFlags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;  // 0x208
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, kFlags, nullptr, cwd.c_str(), &si, &pi)) {
    return Fail(winError("CreateProcess " + exe, GetLastError()));
  }
  CloseHandle(pi.hThread);
  // The thread handle is not needed and is closed at once. The process handle goes into a
  // shared_ptr whose deleter closes it, so every copy of `wait` shares that handle.
  auto handle = std::shared_ptr<void>(pi.hProcess, [](HANDLE h) { CloseHandle(h); });
  Process p;
  p.pid = pi.dwProcessId;
  p.wait = [handle]() -> std::pair<int, Status> {
    if (WaitForSingleObject(handle.get(), INFINITE) != WAIT_OBJECT_0) {
      return {-1, Fail(winError("WaitForSingleObject", GetLastError()))};
    }
    DWORD code = 0;
    // When the exit code cannot be read after a successful wait, the result is -1 with an Ok
    // status.
    if (!GetExitCodeProcess(handle.get(), &code)) return {-1, Ok()};
    return {static_cast<int>(code), Ok()};
  };
  return p;
}

int gamePort() {
  Key key;
  std::wstring sub = std::wstring(kWar3Key) + L"\\Gameplay";
  if (RegOpenKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return 0;
  // A REG_DWORD from 1 to 65535 is taken as it is. Otherwise the value is queried again as text;
  // for a DWORD that second query fails the type check and gives 0.
  DWORD number = 0, size = sizeof number, type = 0;
  if (RegQueryValueExW(key.get(), L"netgameport", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD) {
    if (number >= 1 && number <= 65535) return static_cast<int>(number);
  }
  wchar_t text[64] = {};
  // One wide character is held back, so the zero-filled buffer stays terminated however long the
  // stored text is.
  size = sizeof text - sizeof(wchar_t);
  if (RegQueryValueExW(key.get(), L"netgameport", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return 0;
  }
  std::string_view t = TrimSpace(utf8(text));
  std::string s(t);
  // The six-character cap keeps `value` within 999999, far from int overflow. For example, " 6113
  // " trims to 6113, while "61x3" stops at the x and gives 0.
  if (s.empty() || s.size() > 6) return 0;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535 ? value : 0;
}

Result<std::string> lanName() {
  Key key;
  LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Blizzard Entertainment\\Warcraft III\\String", 0, KEY_READ,
                          key.out());
  if (rc != ERROR_SUCCESS) return Fail(winError("open String key", static_cast<DWORD>(rc)));
  char buf[256];
  DWORD size = sizeof buf, type = 0;
  rc = RegQueryValueExA(key.get(), "userlocal", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  if (rc != ERROR_SUCCESS) return Fail(winError("query userlocal", static_cast<DWORD>(rc)));
  if (type != REG_SZ) return Fail("userlocal has registry type {}", type);
  // The reported size includes the stored terminator. The copy is capped at the buffer size, and
  // trailing zeros are then removed.
  std::string name(buf, std::min<DWORD>(size, sizeof buf));
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

Status setLANName(const std::string& name) {
  Key key;
  LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Blizzard Entertainment\\Warcraft III\\String", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, key.out(), nullptr);
  if (rc != ERROR_SUCCESS) return Fail(winError("create String key", static_cast<DWORD>(rc)));
  // The UTF-8 bytes as they are, with their terminating zero: no code-page conversion.
  rc = RegSetValueExA(key.get(), "userlocal", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                      static_cast<DWORD>(name.size() + 1));
  if (rc != ERROR_SUCCESS) return Fail(winError("set userlocal", static_cast<DWORD>(rc)));
  return Ok();
}

}  // namespace kyt::winapi
