/*
 * Finds the per-user data folder and reads, writes and removes session.json in it. Save passes the
 * token through Protect and then Base64 before writing the JSON atomically with owner-only
 * permissions. Load reverses both steps but keeps the stored field when either one fails. Delete
 * first clears any copy in the system's secret store, then removes the file.
 */
#include "client/session/session.hpp"

#include <system_error>

#include "internal/base/atomic_file.hpp"
#include "internal/base/encoding.hpp"
#include "internal/base/env.hpp"
#include "internal/base/file.hpp"
#include "internal/base/path.hpp"
#include "internal/base/strings.hpp"

namespace kyt::session {

namespace fs = std::filesystem;

const Error ErrNotLoggedIn("session: not logged in");

namespace {

constexpr std::string_view kFile = "session.json";
constexpr std::string_view kFolder = "kythall";

// The user's configuration folder as the system names it.
Result<fs::path> configDir() {
#ifdef _WIN32
  auto appData = Getenv("APPDATA");
  if (appData && !appData->empty()) return Utf8Path(*appData);
  return Fail("%AppData% is not defined");
#else
  auto xdg = Getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and $HOME/.config is used instead.
  if (xdg && Utf8Path(*xdg).is_absolute()) return Utf8Path(*xdg);
  auto home = Getenv("HOME");
  if (!home || home->empty()) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return Utf8Path(*home) / ".config";
#endif
}

}  // namespace

Result<fs::path> Dir() {
  // A KYT_HOME set to an empty string counts as unset, so the next source is tried.
  if (auto home = Getenv("KYT_HOME"); home && !home->empty()) return Utf8Path(*home);
  if (auto local = Getenv("LOCALAPPDATA"); local && !local->empty()) return Utf8Path(*local) / std::string(kFolder);
  return TRY(configDir()) / std::string(kFolder);
}

Result<Saved> Load() {
  auto dir = TRY(Dir());
  auto text = ReadFile(dir / std::string(kFile));
  if (!text) {
    // Only a missing file means no session; any other read error passes through unchanged.
    if (Is(text.error(), ErrNotExist)) return Fail(ErrNotLoggedIn);
    return Fail(text.error());
  }
  auto s = json::Decode<Saved>(*text);
  // Undecodable JSON and an empty token both read as not logged in rather than as errors.
  if (!s || s->Token.empty()) return Fail(ErrNotLoggedIn);
  // A token in protected form is unprotected; anything else is taken as the token itself, so that
  // a file holding a plain token is still read.
  if (auto raw = Base64Decode(s->Token)) {
    // When the field decodes as Base64 but Unprotect rejects the bytes, the stored text is kept;
    // "abcd" decodes yet carries no marker, so it stays "abcd".
    if (auto token = Unprotect(*raw)) s->Token = *token;
  }
  return *s;
}

Status Save(const Saved& s) {
  auto dir = TRY(Dir());
  TRY(MakeDirs(dir, fs::perms::owner_all));
  Saved stored = s;
  stored.Token = Base64Encode(TRY(Protect(s.Token)));
  std::string text = json::ToJson(stored).dump(2, ' ', false, json::OJson::error_handler_t::replace);
  return WriteFileAtomic(dir / std::string(kFile), text, {.suffix = ".tmp", .perms = fs::perms(0600)});
}

Status Delete() {
  Forget();
  auto dir = TRY(Dir());
  std::error_code ec;
  fs::remove(dir / std::string(kFile), ec);
  if (ec) return Fail("remove {}: {}", PathUtf8(dir / std::string(kFile)), ec.message());
  return Ok();
}

}  // namespace kyt::session
