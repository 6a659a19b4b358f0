// The token's protected form: DPAPI bound to the current user on Windows; on Linux the Secret
// Service (the desktop's keyring) when one can be reached, otherwise the token stays in the
// owner-only session.json behind a marker.
#include "client/session/session.hpp"

#ifdef _WIN32
#include "internal/winapi/dpapi.hpp"
#else
#include <libsecret/secret.h>

#include <atomic>
#endif

namespace kyt::session {

#ifdef _WIN32

Result<std::string> Protect(const std::string& token) { return winapi::ProtectForUser(token); }
Result<std::string> Unprotect(const std::string& data) { return winapi::UnprotectForUser(data); }
bool Protected() { return true; }
void Forget() {}

#else

namespace {

// In session.json either the marker that the token is in the Secret Service, or the token behind
// the marker of the owner-only file form.
constexpr std::string_view kInSecretService = "kyt-secret-service:v1";
constexpr std::string_view kPlainMarker = "kyt-session-v1:";

const SecretSchema* schema() {
  static const SecretSchema s = {
      "net.tavro.Session", SECRET_SCHEMA_NONE, {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
  return &s;
}

std::atomic<bool> lastProtected{false};

std::string messageOf(GError* err) {
  std::string m = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return m;
}

}  // namespace

Result<std::string> Protect(const std::string& token) {
  GError* err = nullptr;
  if (secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Tavro对战平台 登录", token.c_str(), nullptr, &err,
                                 "kind", "session", nullptr)) {
    lastProtected = true;
    return std::string(kInSecretService);
  }
  // No Secret Service to reach: the token stays in the owner-only file.
  (void)messageOf(err);
  lastProtected = false;
  return std::string(kPlainMarker) + token;
}

Result<std::string> Unprotect(const std::string& data) {
  if (data == kInSecretService) {
    GError* err = nullptr;
    gchar* token = secret_password_lookup_sync(schema(), nullptr, &err, "kind", "session", nullptr);
    if (!token) {
      if (err) return Fail("session: secret service: {}", messageOf(err));
      return Fail("session: the secret service holds no session");
    }
    std::string out(token);
    secret_password_free(token);
    return out;
  }
  if (!std::string_view(data).starts_with(kPlainMarker)) return Fail("session: token is not in protected form");
  return data.substr(kPlainMarker.size());
}

bool Protected() { return lastProtected; }

void Forget() {
  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "kind", "session", nullptr);
  if (err) g_error_free(err);
}

#endif

}  // namespace kyt::session
