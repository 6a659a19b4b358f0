/*
 * Implements App's lifecycle, the shared emission path and the one-shot Signal. startup stores the
 * shell's context and emit callback, tries to restore a saved session against the server, and
 * raises ready on every path. shutdown runs at most once: it takes the room and the realtime
 * cancellers out under the lock, then leaves the room and cancels outside it. emit copies the
 * callback under the lock and calls it unlocked, so no event runs with the lock held.
 */
#include "client/gui/app.hpp"

#include "client/api/user_agent.hpp"
#include "client/gui/app_internal.hpp"
#include "client/gui/explain.hpp"

#ifndef KYT_VERSION
#define KYT_VERSION "0.1.7"
#endif

namespace kyt::gui {

const std::string_view Version = KYT_VERSION;
// Kept in the executable as one literal, so that the version can be found in the file itself.
static const char kVersionTag[] = "kyt-gui-version=" KYT_VERSION ";";
const std::string_view versionTag = kVersionTag;

void Signal::Raise() {
  {
    std::lock_guard lock(mu_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool Signal::Raised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

bool Signal::Wait(const Context& ctx) const {
  std::unique_lock lock(mu_);
  // The wake-up takes mu_ before notifying, so it cannot fall between the predicate check and the
  // wait. Wait returns true only when raised, even if ctx has also ended.
  OnCancel wake(ctx, [this] {
    std::lock_guard l(mu_);
    cv_.notify_all();
  });
  cv_.wait(lock, [&] { return raised_ || ctx.Done(); });
  return raised_;
}

App::App(logx::Logger log, launcher::System war3sys) : log_(std::move(log)), war3sys_(std::move(war3sys)) {}

App::~App() {
  shutdown();
  tasks_.Wait();
}

Context App::shellCtx() {
  std::lock_guard lock(mu_);
  return ctx_;
}

void App::emit(std::string_view event, const json::OJson& payload) {
  Emit e;
  {
    std::lock_guard lock(mu_);
    e = emit_;
  }
  if (e) e(event, payload);
}

void App::notice(std::string_view level, std::string text) {
  emitRecord("notice", Notice{std::string(level), std::move(text)});
}

// Cuts at 2000 bytes, then steps back over UTF-8 continuation bytes (10xxxxxx). For a three-byte
// character starting at 1998, bytes 1999 and 2000 are continuations, so cut goes from 2000 to 1998
// and the whole character is dropped.
void App::UIError(const std::string& message) {
  // At most 2000 bytes, without cutting a character in two.
  size_t cut = std::min<size_t>(message.size(), 2000);
  while (cut < message.size() && cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  log_.Error("gui.ui_error", {{"err", message.substr(0, cut)}});
}

void App::startup(Context ctx, Emit emit) {
  {
    std::lock_guard lock(mu_);
    ctx_ = ctx;
    emit_ = std::move(emit);
    started_ = true;
  }
  log_.Info("gui.start", {{"version", std::string(Version)}, {"build", std::string(versionTag)}});
  auto raise = [this] { ready_.Raise(); };
  auto saved = session::Load();
  // With no saved session, or an expired one, ready is raised at once and nothing else runs.
  if (!saved || saved->Expired(Now())) {
    raise();
    return;
  }
  auto [scope, end] = Context::WithTimeout(ctx, std::chrono::seconds(10));
  session::Saved s = *saved;
  s.Server = entry(scope);  // in memory only: session.json keeps its address
  api::Client c{s.Server, nullptr};
  auto me = c.Do(scope, "GET", "/api/me", s.Token);
  // An api::Error means the server answered and refused the token, so the saved session is
  // deleted. Any other failure, such as no connection, keeps the session and still logs in with
  // it.
  if (!me) {
    if (const auto* e = As<api::Error>(me.error())) {
      log_.Info("gui.session_invalid", {{"server", s.Server}, {"player", s.UserID}, {"reason", e->Code}});
      (void)session::Delete();
      end();
      raise();
      return;
    }
    log_.Warn("gui.session_check_fail", {{"server", s.Server}, {"err", me.error()}});
  } else {
    leaveStaleRoom(s);
  }
  loggedInAs(s);
  end();
  raise();
}

void App::shutdown() {
  std::optional<CancelFunc> stop, prev;
  std::shared_ptr<play> p;
  session::Saved s;
  {
    std::lock_guard lock(mu_);
    // Runs once, and only after startup.
    if (!started_ || stopped_) return;
    stopped_ = true;
    stop = std::exchange(stopRT_, std::nullopt);
    // A connection that a newer one has not replaced yet must end too.
    prev = std::exchange(prevRT_, std::nullopt);
    p = std::exchange(play_, nullptr);
    s = saved_;
  }
  if (p) {
    // Not under the shell's context, which is closing.
    auto [scope, end] = Context::WithTimeout(Context::Background(), std::chrono::seconds(5));
    api::EmptyBody body;
    // Logged only when the leave call succeeds; play is stopped either way.
    if (api().Do(scope, "POST", "/api/rooms/leave", s.Token, &body)) {
      log_.Info("gui.room_leave", {{"server", s.Server}, {"room", p->roomID}, {"player", s.UserID}, {"reason", "quit"}});
    }
    end();
    p->state->Stop("quit");
    p->cancel();
  }
  if (stop) (*stop)();
  if (prev) (*prev)();
  log_.Info("gui.stop");
}

}  // namespace kyt::gui
