// Room commands: one server call each; the lobby mirror follows the realtime room events.
#include "client/gui/app_internal.hpp"
#include "internal/base/strings.hpp"

namespace kyt::gui {

// Builds the same scope as client(), but with a 10 s limit; a failure returns the user's message
// without a log line.
Result<std::vector<api::MapInfo>> App::Maps() {
  session::Saved s;
  {
    std::lock_guard lock(mu_);
    s = saved_;
  }
  auto [scope, end] = Context::WithTimeout(shellCtx(), std::chrono::seconds(10));
  api::MapsReply reply;
  auto st = api().Do(scope, "GET", "/api/maps", s.Token, static_cast<const std::nullptr_t*>(nullptr), &reply);
  end();
  if (!st) return Fail(userError(st.error()));
  return reply.Maps;
}

Result<api::Room> App::CreateRoom(const std::string& title, const std::string& map, int64_t maxPlayers, bool referees) {
  auto c = client();
  // Only the title is trimmed before it is sent; map and options pass through unchanged.
  auto r = c.api.CreateRoom(c.scope.first, c.saved.Token, TrimSpace(title), map, maxPlayers, referees);
  c.scope.second();
  if (!r) {
    log_.Warn("gui.room_create_fail", {{"server", c.saved.Server}, {"map", map}, {"reason", reasonOf(r.error())}});
    return Fail(userError(r.error()));
  }
  log_.Info("gui.room_create", {{"server", c.saved.Server},
                                {"room", r->Room.ID},
                                {"player", c.saved.UserID},
                                {"map", r->Room.Map},
                                {"referees", r->Room.Observers}});
  // On success the play starts with the join ticket from the reply. startPlay stops any earlier
  // play and puts the room into the mirror at once.
  startPlay(r->Join, c.saved, r->Room);
  return r->Room;
}

Result<api::Room> App::JoinRoom(const std::string& roomID) {
  auto c = client();
  auto r = c.api.JoinRoom(c.scope.first, c.saved.Token, roomID);
  c.scope.second();
  if (!r) {
    log_.Warn("gui.room_join_fail", {{"server", c.saved.Server}, {"room", roomID}, {"reason", reasonOf(r.error())}});
    return Fail(userError(r.error()));
  }
  log_.Info("gui.room_join", {{"server", c.saved.Server}, {"room", r->Room.ID}, {"player", c.saved.UserID}});
  startPlay(r->Join, c.saved, r->Room);
  return r->Room;
}

// Succeeds whenever the server no longer has the user in a room. Stopping with "left" keeps
// endPlay and the page free of a room-closed notice. Any other error leaves the play running.
Status App::LeaveRoom() {
  auto c = client();
  api::EmptyBody body;
  auto st = c.api.Do(c.scope.first, "POST", "/api/rooms/leave", c.saved.Token, &body);
  c.scope.second();
  if (!st) {
    // As returns null for an error that is not a server error, such as a network failure, and that
    // case fails.
    const auto* e = As<api::Error>(st.error());
    // Not in a room on the server any more: the same as having left.
    if (!e || e->Code != "not_in_room") return Fail(userError(st.error()));
  }
  log_.Info("gui.room_leave", {{"server", c.saved.Server}, {"player", c.saved.UserID}, {"reason", "button"}});
  stopPlay("left");
  return Ok();
}

namespace {

// Runs one room command; on success logs `event` with the attributes, on failure returns the
// user's message.
template <class F>
Status command(App::Call c, const logx::Logger& log, std::string_view event, std::vector<logx::Attr> attrs, F&& call) {
  // Takes the Call by value and ends its scope right after the request. Only successes are logged
  // here; failures go back as the user's message without a log line.
  auto r = call(c);
  c.scope.second();
  if (!r) return Fail(userError(r.error()));
  log.Log(logx::Level::Info, event, attrs);
  return Ok();
}

}  // namespace

Status App::Kick(const std::string& roomID, int64_t user) {
  // The Call is made before the log attributes because they read the player ID from its session
  // snapshot; the lambda then receives command's copy.
  auto c = client();
  return command(c, log_, "gui.room_kick", {{"room", roomID}, {"player", c.saved.UserID}, {"target", user}},
                 [&](Call& k) { return k.api.Kick(k.scope.first, k.saved.Token, roomID, user); });
}

Status App::TransferOwner(const std::string& roomID, int64_t user) {
  auto c = client();
  return command(c, log_, "gui.room_owner", {{"room", roomID}, {"player", c.saved.UserID}, {"target", user}},
                 [&](Call& k) { return k.api.TransferOwner(k.scope.first, k.saved.Token, roomID, user); });
}

Status App::Seat(const std::string& roomID, int64_t team, int64_t seat) {
  auto c = client();
  return command(c, log_, "gui.room_seat", {{"room", roomID}, {"player", c.saved.UserID}, {"team", team}, {"seat", seat}},
                 [&](Call& k) { return k.api.Seat(k.scope.first, k.saved.Token, roomID, team, seat); });
}

Status App::SetComputer(const std::string& roomID, int64_t team, int64_t seat, const std::string& level,
                        const std::string& race) {
  auto c = client();
  return command(c, log_, "gui.room_computer",
                 {{"room", roomID}, {"player", c.saved.UserID}, {"team", team}, {"seat", seat}, {"level", level}, {"race", race}},
                 [&](Call& k) { return k.api.SetComputer(k.scope.first, k.saved.Token, roomID, team, seat, level, race); });
}

Status App::SetRace(const std::string& roomID, const std::string& race) {
  auto c = client();
  return command(c, log_, "gui.room_race", {{"room", roomID}, {"player", c.saved.UserID}, {"race", race}},
                 [&](Call& k) { return k.api.SetRace(k.scope.first, k.saved.Token, roomID, race); });
}

Status App::SetColor(const std::string& roomID, const std::string& color) {
  auto c = client();
  return command(c, log_, "gui.room_color", {{"room", roomID}, {"player", c.saved.UserID}, {"color", color}},
                 [&](Call& k) { return k.api.SetColor(k.scope.first, k.saved.Token, roomID, color); });
}

Status App::SetReady(const std::string& roomID, bool ready) {
  auto c = client();
  return command(c, log_, "gui.room_ready", {{"room", roomID}, {"player", c.saved.UserID}, {"ready", ready}},
                 [&](Call& k) { return k.api.Ready(k.scope.first, k.saved.Token, roomID, ready); });
}

// Unlike the commands above, a failed start is logged with its reason code and the force flag.
Status App::StartGame(const std::string& roomID, bool force) {
  auto c = client();
  auto r = c.api.StartGame(c.scope.first, c.saved.Token, roomID, force);
  c.scope.second();
  if (!r) {
    log_.Warn("gui.room_start_fail", {{"room", roomID}, {"force", force}, {"reason", reasonOf(r.error())}});
    return Fail(userError(r.error()));
  }
  log_.Info("gui.room_start",
            {{"room", roomID}, {"player", c.saved.UserID}, {"force", force}, {"members", r->Members.size()}});
  {
    std::lock_guard lock(mu_);
    // A successful start clears the current play's missing list, whatever room ID was passed, so
    // the page drops the list of players who did not arrive.
    if (play_) play_->missing.clear();
  }
  emitPlay();
  return Ok();
}

}  // namespace kyt::gui
