// The lobby mirror fed by the realtime channel, its queries, and chat, avatars and statistics.
#include <algorithm>
#include <charconv>

#include "client/gameping/gameping.hpp"
#include "client/gui/app_internal.hpp"

namespace kyt::gui {

// Strips one leading 'R', then reads a decimal run with from_chars. A leading digit run is enough:
// "R12" gives 12 and "12x" gives 12. No digits, as in "Rx" or "", gives 0, and so does a value too
// large for int64_t.
int64_t roomNumber(std::string_view id) {
  if (!id.empty() && id[0] == 'R') id.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  return ec == std::errc() && end != id.data() ? n : 0;
}

// Rooms sort by state rank, then by room number with the higher number first. stable_sort keeps
// input order for equal keys, such as several IDs without digits, which all count as 0. Example:
// R9, R10, R3, R11 and X, all lobby except R3 (starting) and R11 (in_game), become R10, R9, X, R3,
// R11.
void sortRooms(std::vector<api::Room>& rooms) {
  // Every state other than lobby and starting, in_game included, shares the last rank.
  auto rank = [](const api::Room& r) { return r.State == "lobby" ? 0 : r.State == "starting" ? 1 : 2; };
  std::stable_sort(rooms.begin(), rooms.end(), [&](const api::Room& a, const api::Room& b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return roomNumber(a.ID) > roomNumber(b.ID);
  });
}

namespace {

// Copies the map's values and orders them by name. The ID breaks ties between equal names, so the
// page always gets the same order. The caller holds mu_.
std::vector<UserOnline> sortedUsers(const std::map<int64_t, UserOnline>& users) {
  std::vector<UserOnline> out;
  for (const auto& [id, u] : users) out.push_back(u);
  std::stable_sort(out.begin(), out.end(), [](const UserOnline& a, const UserOnline& b) {
    return a.Name != b.Name ? a.Name < b.Name : a.ID < b.ID;
  });
  return out;
}

// Only ID, name and avatar of the API user are kept for the online list.
UserOnline userOf(const api::User& u) { return {u.ID, u.Name, u.Avatar}; }

}  // namespace

// Opens a new realtime connection under its own cancellable scope and makes it current. The
// connection it replaces stays open until the new one reports "connected". When nobody is logged
// in, the fresh scope is cancelled and nothing else changes.
void App::restartRT() {
  auto [scope, cancel] = Context::WithCancel(shellCtx());
  std::optional<CancelFunc> prev;
  auto rt = std::make_shared<realtime::Client>();
  session::Saved s;
  {
    std::lock_guard lock(mu_);
    if (!loggedIn_) {
      cancel();
      return;
    }
    // A predecessor that is still waiting for a successor to connect is cancelled at once. The
    // current connection then becomes the new predecessor, so at most one old connection stays
    // open next to the new one.
    prev = std::exchange(prevRT_, std::nullopt);
    s = saved_;
    rt->Base = saved_.Server;
    rt->Session = saved_.Token;
    rt->Log = log_;
    prevRT_ = std::exchange(stopRT_, cancel);
    rt_ = rt;
    // Ping values measured on the old connection no longer apply.
    pings_.clear();
  }
  // Cancelled outside mu_, like every CancelFunc in this class.
  if (prev) (*prev)();
  // The saved-session snapshot `s` is copied into the task so the refusal log names the server and
  // player of this connection.
  tasks_.Go([this, rt, scope = scope, s] {
    auto st = rt->Run(scope, [this, rt](const realtime::Msg& m) {
      std::optional<CancelFunc> old;
      {
        std::lock_guard lock(mu_);
        if (rt_ != rt) return;  // a replaced client's messages are dropped
        // The first "connected" of the current client releases its predecessor.
        if (m.Type == "connected") old = std::exchange(prevRT_, std::nullopt);
      }
      if (old) (*old)();  // the old connection closes only once the new one is up
      onMsg(m);
    });
    // Only a refused session changes the connection state here. Any other end of Run is left to
    // the messages the client delivered.
    if (Is(st, realtime::ErrSessionRefused)) {
      log_.Info("gui.session_invalid", {{"server", s.Server}, {"player", s.UserID}, {"reason", "realtime_refused"}});
      setConn({false, "unauthorized"});
    }
  });
}

// The value is stored under mu_ and the event is emitted after the lock is released.
void App::setOnline(int64_t n) {
  {
    std::lock_guard lock(mu_);
    online_ = n;
  }
  emit("online", n);
}

void App::setConn(ConnState c) {
  {
    std::lock_guard lock(mu_);
    conn_ = c;
  }
  emitRecord("conn", c);
}

void App::emitRooms() { emitRecord("rooms", Rooms()); }
void App::emitUsers() { emitRecord("users", Users()); }

// Each message goes first to the play handler, which updates the room state and notices, and then
// updates the lobby mirror by type. Unknown types reach only the play handler.
void App::onMsg(const realtime::Msg& m) {
  onPlayMsg(m);
  // "rtt" is this client's own round trip. It is stored under the user's own ID, and the game
  // overlay gets it only while a play is running; otherwise it gets 0.
  if (m.Type == "rtt") {
    int64_t self, published;
    {
      std::lock_guard lock(mu_);
      self = saved_.UserID;
      pings_[self] = m.RTTMs;
      published = play_ ? m.RTTMs : 0;
    }
    publishPing(published);
    emitRecord("ping", Ping{self, m.RTTMs});
  } else if (m.Type == "ping.update") {
    {
      std::lock_guard lock(mu_);
      pings_[m.Player] = m.RTTMs;
    }
    emitRecord("ping", Ping{m.Player, m.RTTMs});
  } else if (m.Type == "hello") {
    setOnline(m.Online);
    {
      std::lock_guard lock(mu_);
      users_.clear();
      for (const auto& u : m.Users) users_[u.ID] = userOf(u);
    }
    emitUsers();
    {
      std::lock_guard lock(mu_);
      rooms_.clear();
      for (const auto& r : m.Rooms) rooms_[r.ID] = r;
    }
    emitRooms();
  } else if (m.Type == "stats") {
    setOnline(m.Online);
  } else if (m.Type == "presence") {
    // A presence message without a user still emits the unchanged list.
    if (m.User) {
      std::lock_guard lock(mu_);
      if (m.On) {
        users_[m.User->ID] = userOf(*m.User);
      } else {
        users_.erase(m.User->ID);
      }
    }
    emitUsers();
  } else if (m.Type == "connected") {
    setConn({true, ""});
  } else if (m.Type == "disconnected") {
    setConn({false, m.Err ? m.Err->Text() : ""});
  } else if (m.Type == "room.event") {
    // Without an event nothing changes and nothing is emitted.
    if (!m.Event) return;
    {
      std::lock_guard lock(mu_);
      const auto& r = m.Event->Room;
      // Either the room's state or the event type can mark the close; any other event inserts or
      // overwrites the room.
      if (r.State == "closed" || m.Event->Type == "room_closed") {
        rooms_.erase(r.ID);
      } else {
        rooms_[r.ID] = r;
      }
    }
    emitRooms();
  } else if (m.Type == "chat.message") {
    if (m.Message) emitRecord("chat", *m.Message);
  }
}

ConnState App::Conn() {
  std::lock_guard lock(mu_);
  return conn_;
}

int64_t App::Online() {
  std::lock_guard lock(mu_);
  return online_;
}

// Copies under the lock and sorts outside it.
std::vector<api::Room> App::Rooms() {
  std::vector<api::Room> out;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, r] : rooms_) out.push_back(r);
  }
  sortRooms(out);
  return out;
}

std::vector<UserOnline> App::Users() {
  std::lock_guard lock(mu_);
  return sortedUsers(users_);
}

std::vector<Ping> App::Pings() {
  std::lock_guard lock(mu_);
  std::vector<Ping> out;
  // Entries come out in map order, that is, by ascending player ID.
  for (const auto& [id, ms] : pings_) out.push_back({id, ms});
  return out;
}

// The shared_ptr copy keeps the client alive for the RTT call even if restartRT replaces it
// meanwhile. Without any client the result is 0.
int64_t App::rtt() {
  std::shared_ptr<realtime::Client> rt;
  {
    std::lock_guard lock(mu_);
    rt = rt_;
  }
  return rt ? rt->RTT() : 0;
}

// Bundles a snapshot of the saved session, a 20 s scope under the shell context, and an API
// client. Callers must call scope.second() once the request returns to release the timeout.
App::Call App::client() {
  session::Saved s;
  {
    std::lock_guard lock(mu_);
    s = saved_;
  }
  return Call{s, Context::WithTimeout(shellCtx(), std::chrono::seconds(20)), api()};
}

Status App::ChatSend(const std::string& channel, const std::string& text) {
  auto c = client();
  auto msg = c.api.ChatSend(c.scope.first, c.saved.Token, channel, text);
  c.scope.second();
  if (!msg) {
    log_.Warn("gui.chat_send_fail", {{"channel", channel}, {"reason", reasonOf(msg.error())}});
    return Fail(userError(msg.error()));
  }
  log_.Info("gui.chat_send", {{"channel", channel}, {"msg_id", msg->ID}});
  return Ok();
}

Result<std::vector<api::ChatMessage>> App::ChatHistory(const std::string& channel, int64_t after) {
  auto c = client();
  auto list = c.api.ChatHistory(c.scope.first, c.saved.Token, channel, after);
  c.scope.second();
  if (!list) return Fail(userError(list.error()));
  return list;
}

Result<api::Avatars> App::Avatars() {
  auto c = client();
  api::Avatars out;
  // The typed null pointer selects the Do overload that sends no request body; the reply is
  // decoded into `out`.
  auto st = c.api.Do(c.scope.first, "GET", "/api/avatars", c.saved.Token, static_cast<const std::nullptr_t*>(nullptr), &out);
  c.scope.second();
  if (!st) return Fail(userError(st.error()));
  return out;
}

Status App::SetAvatar(const std::string& id) {
  auto c = client();
  api::AvatarBody body{id};
  auto st = c.api.Do(c.scope.first, "POST", "/api/me/avatar", c.saved.Token, &body);
  c.scope.second();
  if (!st) {
    log_.Warn("gui.avatar_set_fail", {{"avatar", id}, {"reason", reasonOf(st.error())}});
    return Fail(userError(st.error()));
  }
  log_.Info("gui.avatar_set", {{"avatar", id}});
  return Ok();
}

Result<api::Stats> App::Stats() {
  auto c = client();
  api::Stats out;
  auto st = c.api.Do(c.scope.first, "GET", "/api/me/stats", c.saved.Token, static_cast<const std::nullptr_t*>(nullptr), &out);
  c.scope.second();
  if (!st) return Fail(userError(st.error()));
  return out;
}

Result<api::Stats> App::UserStats(int64_t user) {
  auto c = client();
  auto stats = c.api.UserStats(c.scope.first, c.saved.Token, user);
  c.scope.second();
  if (!stats) {
    // Unlike the other failure logs, this one records the whole error rather than its reason code.
    log_.Warn("gui.user_stats_fail", {{"user", user}, {"err", stats.error()}});
    return Fail(userError(stats.error()));
  }
  log_.Info("gui.user_stats", {{"user", user}, {"games", stats->Wins + stats->Losses}});
  return stats;
}

}  // namespace kyt::gui
