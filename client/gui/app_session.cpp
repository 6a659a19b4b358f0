// Server entries, login, registration, logout and taking a session into use.
#include "client/gui/app_internal.hpp"
#include "client/gui/explain.hpp"
#include "internal/base/env.hpp"
#include "internal/base/strings.hpp"
#include "internal/net/http.hpp"

#ifndef KYT_SERVERS
// A comma-separated compiled-in list of entries, used unvalidated when KYT_SERVER yields no usable
// entry.
#define KYT_SERVERS "http://127.0.0.1:8080,http://127.0.0.2:8080"
#endif

namespace kyt::gui {

namespace {

// Splits at every comma and keeps empty pieces. "a,,b" gives "a", "", "b", and an empty text gives
// one empty string, so the result is never empty.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

std::string reasonOf(const Error& err) {
  if (const auto* e = As<api::Error>(err)) return e->Code;
  return "network";
}

Error userError(const Error& err) { return Error(explain(err)); }

Result<std::string> cleanServer(std::string_view address) {
  std::string_view t = TrimSpace(address);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  if (t.empty()) return Fail("请填写服务器地址");
  std::string url(t);
  if (url.find("://") == std::string::npos) url = "http://" + url;
  const Error bad("服务器地址不对，例如 192.168.1.20:8080");
  auto parsed = net::http::ParseUrl(url);  // accepts http and https only
  if (!parsed || parsed->host.empty()) return Fail(bad);
  // The authority is cut from the text after "://", up to the first '/', '?' or '#'.
  std::string_view rest = std::string_view(url).substr(url.find("://") + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Everything up to the last '@' is user information and is dropped.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return parsed->scheme + "://" + std::string(authority);
}

std::vector<std::string> entries() {
  auto env = Getenv("KYT_SERVER");
  std::string_view from = env ? TrimSpace(*env) : std::string_view();
  std::vector<std::string> out;
  if (!from.empty()) {
    for (const auto& piece : split(from)) {
      if (auto s = cleanServer(piece)) out.push_back(*s);
    }
  }
  if (!out.empty()) return out;
  return split(KYT_SERVERS);
}

// Logs only when the chosen entry differs from the last one logged. entryMu_ is separate from mu_,
// so this can run while mu_ is free. The count comes from a fresh entries() call.
void App::noteEntry(size_t index, const std::string& e) {
  {
    std::lock_guard lock(entryMu_);
    if (lastEntry_ == e) return;
    lastEntry_ = e;
  }
  log_.Info("gui.entry", {{"entry", index}, {"of", entries().size()}});
}

// Probes each entry's health endpoint in order, with 3 s per request, and takes the first that
// answers 200. A non-200 answer is skipped without a log line. When none answers, the first entry
// is used anyway; entries() is never empty.
std::string App::entry(const Context& ctx) {
  const auto list = entries();
  const net::http::Client http({.timeout = std::chrono::seconds(3)});
  for (size_t i = 0; i < list.size(); ++i) {
    auto resp = http.Do(ctx, {.method = "GET", .url = list[i] + "/api/health"});
    if (!resp) {
      log_.Warn("gui.entry_fail", {{"entry", i}, {"err", resp.error()}});
      continue;
    }
    if (resp->status == 200) {
      noteEntry(i, list[i]);
      return list[i];
    }
  }
  noteEntry(0, list.front());
  return list.front();
}

api::Client App::api() {
  std::lock_guard lock(mu_);
  // Relay routes come with their own module; until then every call goes to the session's server.
  return api::Client{saved_.Server, nullptr};
}

// Blocks until ready_ is raised, with a background context and so no time limit.
Me App::Who() {
  ready_.Wait(Context::Background());
  std::lock_guard lock(mu_);
  if (!loggedIn_) return {};
  return {true, saved_.Server, saved_.UserID, saved_.UserName};
}

Result<Me> App::Login(const std::string& name, const std::string& password) {
  auto [scope, end] = Context::WithTimeout(shellCtx(), std::chrono::seconds(20));
  // The entry probe and the login share this one 20 s scope.
  const std::string server = entry(scope);
  api::Client direct{server, nullptr};  // never through a relay route
  auto sess = direct.Login(scope, TrimSpace(name), password);
  end();
  if (!sess) {
    log_.Warn("gui.login_fail", {{"server", server}, {"name", name}, {"reason", reasonOf(sess.error())}});
    return Fail(userError(sess.error()));
  }
  // The user name comes from the server's reply, so logs and the page show the trimmed name.
  session::Saved s{server, sess->Token, sess->ExpiresAt, sess->User.ID, sess->User.Name};
  // A failed save is only logged; the user is still logged in for this run.
  if (auto st = session::Save(s); !st) {
    log_.Error("gui.session_save_fail", {{"err", st.error()}});
  } else if (!session::Protected()) {
    log_.Info("gui.session_unprotected", {{"reason", "no secret store reachable; session.json is readable by its owner only"}});
  }
  log_.Info("gui.login", {{"server", server}, {"player", s.UserID}, {"name", s.UserName}});
  loggedInAs(s);
  return Who();
}

Result<Me> App::Register(const std::string& name, const std::string& password) {
  auto [scope, end] = Context::WithTimeout(shellCtx(), std::chrono::seconds(20));
  const std::string server = entry(scope);
  api::Client direct{server, nullptr};
  auto user = direct.Register(scope, TrimSpace(name), password);
  end();
  if (!user) {
    log_.Warn("gui.register_fail", {{"server", server}, {"name", name}, {"reason", reasonOf(user.error())}});
    return Fail(userError(user.error()));
  }
  log_.Info("gui.register", {{"server", server}, {"name", name}});
  // Login trims the name again, so the raw input is passed on.
  return Login(name, password);
}

void App::loggedInAs(const session::Saved& s) {
  {
    std::lock_guard lock(mu_);
    saved_ = s;
    loggedIn_ = true;
  }
  // Called after the lock is released because restartRT takes mu_ itself.
  restartRT();
}

void App::Logout() {
  // Leaves the room first while the token is still valid; the result is ignored.
  if (!Play().RoomID.empty()) (void)LeaveRoom();
  session::Saved s;
  std::optional<CancelFunc> stop, prev;
  {
    std::lock_guard lock(mu_);
    s = saved_;
    // Both cancels are taken under the lock and run after it, which ends the current and any
    // waiting realtime connection.
    stop = std::exchange(stopRT_, std::nullopt);
    prev = std::exchange(prevRT_, std::nullopt);
    loggedIn_ = false;
    rooms_.clear();
    rt_.reset();
    pings_.clear();
  }
  if (stop) (*stop)();
  if (prev) (*prev)();
  auto [scope, end] = Context::WithTimeout(shellCtx(), std::chrono::seconds(5));
  api::Client c{s.Server, nullptr};
  (void)c.Do(scope, "DELETE", "/api/sessions/current", s.Token);
  end();
  (void)session::Delete();
  log_.Info("gui.logout", {{"server", s.Server}, {"player", s.UserID}});
}

// Asks which room the saved session is in and leaves it only while it is in lobby or starting; a
// room in game is kept. One 10 s scope covers both requests, and the log line is written only when
// the leave succeeded.
void App::leaveStaleRoom(const session::Saved& s) {
  auto [scope, end] = Context::WithTimeout(shellCtx(), std::chrono::seconds(10));
  api::Client c{s.Server, nullptr};
  api::RoomReply reply;
  if (c.Do(scope, "GET", "/api/me/room", s.Token, static_cast<const std::nullptr_t*>(nullptr), &reply) && reply.Room &&
      (reply.Room->State == "lobby" || reply.Room->State == "starting")) {
    api::EmptyBody body;
    if (c.Do(scope, "POST", "/api/rooms/leave", s.Token, &body)) {
      log_.Info("gui.room_leave",
                {{"server", s.Server}, {"room", reply.Room->ID}, {"player", s.UserID}, {"reason", "stale"}});
    }
  }
  end();
}

}  // namespace kyt::gui
