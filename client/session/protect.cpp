// The token's protected form: DPAPI bound to the current user on Windows. Elsewhere there is no
// per-user protection this client can count on; the form is the token behind a marker, and the
// owner-only session.json is what keeps it private.
#include "client/session/session.hpp"

#ifdef _WIN32
#include "internal/winapi/dpapi.hpp"
#endif

namespace kyt::session {

#ifdef _WIN32

Result<std::string> Protect(const std::string& token) { return winapi::ProtectForUser(token); }
Result<std::string> Unprotect(const std::string& data) { return winapi::UnprotectForUser(data); }
bool Protected() { return true; }

#else

namespace {
constexpr std::string_view kMarker = "kyt-session-v1:";
}

Result<std::string> Protect(const std::string& token) { return std::string(kMarker) + token; }

Result<std::string> Unprotect(const std::string& data) {
  if (!std::string_view(data).starts_with(kMarker)) return Fail("session: token is not in protected form");
  return data.substr(kMarker.size());
}

bool Protected() { return false; }

#endif

}  // namespace kyt::session
