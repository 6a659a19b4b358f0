#pragma once
// The per-user data folder and the saved login session "session.json" in it, with the token kept
// in the system's per-user protected form.

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>

#include "internal/base/clock.hpp"
#include "internal/base/error.hpp"
#include "internal/base/json_fields.hpp"

namespace kyt::session {

// Load's failure when there is no usable session.
extern const Error ErrNotLoggedIn;  // "session: not logged in"

// The session in use; also the content of session.json.
struct Saved {
  std::string Server;
  std::string Token;
  Time ExpiresAt{};
  int64_t UserID = 0;
  std::string UserName;

  // True when `now` is not before the expiry.
  bool Expired(Time now) const { return now >= ExpiresAt; }

  friend bool operator==(const Saved&, const Saved&) = default;
  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field{"server", &Saved::Server}, Field{"token", &Saved::Token},
                      Field{"expires_at", &Saved::ExpiresAt}, Field{"user_id", &Saved::UserID},
                      Field{"user_name", &Saved::UserName}};
  }
};

// The per-user data folder: KYT_HOME, else "kythall" in LOCALAPPDATA, else "kythall" in the user's
// configuration folder.
[[nodiscard]] Result<std::filesystem::path> Dir();
// The saved session; ErrNotLoggedIn when there is none usable. The expiry is not checked.
[[nodiscard]] Result<Saved> Load();
// Writes the session (token protected) through "session.json.tmp"; owner-only folder and file.
[[nodiscard]] Status Save(const Saved& s);
// Removes session.json; a missing file is no error.
[[nodiscard]] Status Delete();

// The token in the system's protected form, and back. Unprotect fails on bytes that are not in
// that form. Where the system's secret store cannot be reached, the form only marks the token as
// ours and the file's owner-only permission is what protects it; `Protected()` tells whether the
// last Protect reached the store.
[[nodiscard]] Result<std::string> Protect(const std::string& token);
[[nodiscard]] Result<std::string> Unprotect(const std::string& data);
bool Protected();
// Removes a token kept in the system's secret store, if any.
void Forget();

}  // namespace kyt::session
