/*
 * Keeps the development server's lobby in memory behind one mutex: online users, rooms with their
 * members, passes and start state, and per-user chat timestamps. Changes are pushed as realtime
 * JSON messages through Outbox, and chat and finished games are written to Store outside the lock.
 * A room goes from "lobby" to "starting" in Start, then to "in_game" in Arrive once every member
 * has arrived, or in Tick for a forced start. FinishGame or the last member leaving closes and
 * erases it. Tick must be called periodically: it ends timed-out starts and removes members whose
 * disconnect grace has run out. roomOf_ must match room membership, and removeMember is the path
 * that removes users from rooms.
 */
#include "devserver/lobby.hpp"

#include <algorithm>

#include "client/api/error.hpp"
#include "devserver/auth.hpp"
#include "devserver/catalog.hpp"
#include "internal/base/strings.hpp"

namespace kyt::devserver {

using realtime::Msg;

// An API error with an HTTP-style status, a machine-readable code and a message.
kyt::Error Problem(int status, std::string code, std::string msg) {
  return api::MakeError({.Status = status, .Code = std::move(code), .Msg = std::move(msg)});
}

namespace {

// Only "lobby" allows joining and seat, race, colour or readiness changes; "starting" already
// counts as started.
bool joinable(const std::string& state) { return state == "lobby"; }

// Code points of valid UTF-8 text, or -1 when the text is not UTF-8 or holds control characters.
int64_t chatLength(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // Lead bytes C0, C1 and F5 to FF are rejected, and so is any byte 80 to BF where a lead byte
    // is expected.
    size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return -1;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    }
    // Only single-byte controls and DEL are refused; multi-byte code points pass.
    if (len == 1 && (c < 0x20 || c == 0x7F)) return -1;
    if (len == 3) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      // Rejects overlong three-byte forms and UTF-16 surrogates; the four-byte check below rejects
      // overlong forms and values above U+10FFFF. For example, "你好" counts 2 and the empty string
      // counts 0.
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return -1;
    }
    if (len == 4) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return -1;
    }
    i += len;
    ++n;
  }
  return n;
}

}  // namespace

Lobby::Lobby(Store& store, Outbox& out, LobbyOptions options) : store_(store), out_(out), opt_(std::move(options)) {}

Time Lobby::now() const { return NowFrom(opt_.now); }

// One encoding is shared by every recipient, rather than serialised once per user.
std::shared_ptr<const std::string> Lobby::encode(const Msg& m) const {
  return std::make_shared<const std::string>(json::Encode(m));
}

// Only users with an open connection receive it, so bots, whose conns stay 0, are skipped.
void Lobby::sendAll(const Msg& m) {
  auto text = encode(m);
  for (const auto& [id, o] : online_) {
    if (o.conns > 0) out_.Send(id, text);
  }
}

// Goes to every member, online or not; Outbox decides what happens to offline ones.
void Lobby::sendMembers(const api::Room& room, const Msg& m) {
  auto text = encode(m);
  for (const auto& member : room.Members) out_.Send(member.ID, text);
}

void Lobby::roomEvent(const RoomData& r, std::string type, int64_t player, std::string reason,
                      std::vector<int64_t> missing) {
  Msg m;
  m.Type = "room.event";
  m.Event = realtime::Event{std::move(type), r.room, player, std::move(reason), std::move(missing)};
  sendAll(m);
}

// attach runs while mu_ is held, so no lobby broadcast can come between it and the hello.
void Lobby::Connect(const api::User& u, const std::function<void()>& attach) {
  std::lock_guard lock(mu_);
  if (attach) attach();
  auto& o = online_[u.ID];
  // Only a non-bot user's first connection announces presence and the new online count.
  bool first = o.conns == 0 && !o.bot;
  o.user = u;
  o.conns++;
  // Reconnecting cancels any pending grace removal from the user's room.
  gone_.erase(u.ID);

  Msg hello;
  hello.Type = "hello";
  for (const auto& [id, r] : rooms_) hello.Rooms.push_back(r.room);
  for (const auto& [id, on] : online_) hello.Users.push_back(on.user);
  // The online count includes bot entries.
  hello.Online = static_cast<int64_t>(online_.size());
  // The user's older connections get it too: a hello replaces what they knew, which is harmless.
  out_.Send(u.ID, encode(hello));
  if (!first) return;

  Msg presence;
  presence.Type = "presence";
  presence.User = u;
  presence.On = true;
  Msg stats;
  stats.Type = "stats";
  stats.Online = static_cast<int64_t>(online_.size());
  auto p = encode(presence), s = encode(stats);
  for (const auto& [id, on] : online_) {
    if (on.conns > 0 && id != u.ID) {
      out_.Send(id, p);
      out_.Send(id, s);
    }
  }
}

// Unknown users and bots are ignored, and only the last connection takes a user offline. A user
// still in a room is stamped in gone_, so Tick removes them after disconnectGrace unless they
// reconnect.
void Lobby::Disconnect(int64_t user) {
  std::lock_guard lock(mu_);
  auto it = online_.find(user);
  if (it == online_.end() || it->second.bot) return;
  if (--it->second.conns > 0) return;
  api::User u = it->second.user;
  online_.erase(it);
  if (auto r = roomOf_.find(user); r != roomOf_.end()) gone_[user] = now();

  Msg presence;
  presence.Type = "presence";
  presence.User = u;
  presence.On = false;
  sendAll(presence);
  Msg stats;
  stats.Type = "stats";
  stats.Online = static_cast<int64_t>(online_.size());
  sendAll(stats);
}

// A bot stays in online_ with zero connections: it counts as online, receives no broadcasts, and
// Disconnect never removes it.
void Lobby::AddBot(const api::User& u) {
  std::lock_guard lock(mu_);
  auto& o = online_[u.ID];
  o.user = u;
  o.bot = true;
}

// Non-positive round trips are dropped, and the user's own connections are not told.
void Lobby::Ping(int64_t user, int64_t rttMs) {
  if (rttMs <= 0) return;
  std::lock_guard lock(mu_);
  Msg m;
  m.Type = "ping.update";
  m.Player = user;
  m.RTTMs = rttMs;
  auto text = encode(m);
  for (const auto& [id, on] : online_) {
    if (on.conns > 0 && id != user) out_.Send(id, text);
  }
}

void Lobby::AvatarChanged(int64_t user, const std::string& avatar) {
  std::lock_guard lock(mu_);
  if (auto it = online_.find(user); it != online_.end()) it->second.user.Avatar = avatar;
  if (auto it = roomOf_.find(user); it != roomOf_.end()) {
    auto& r = rooms_.at(it->second);
    for (auto& m : r.room.Members) {
      if (m.ID == user) m.Avatar = avatar;
    }
    roomEvent(r, "member_changed", user);
  }
}

Result<std::string> Lobby::newPass() { return NewToken(); }

// Searches team seats in team order, with teams numbered from 1, before observer seats under team
// 0; the first free one wins.
std::optional<std::pair<int64_t, int64_t>> Lobby::freeSeat(const api::Room& room) const {
  for (size_t t = 0; t < room.Teams.size(); ++t) {
    for (int64_t s = 0; s < room.Teams[t].Seats; ++s) {
      if (!seatUsed(room, static_cast<int64_t>(t + 1), s, 0)) return std::pair{static_cast<int64_t>(t + 1), s};
    }
  }
  for (int64_t s = 0; s < room.Observers; ++s) {
    if (!seatUsed(room, 0, s, 0)) return std::pair{int64_t{0}, s};
  }
  return std::nullopt;
}

// except lets a member's own seat count as free when they move; a computer in the seat also
// occupies it.
bool Lobby::seatUsed(const api::Room& room, int64_t team, int64_t seat, int64_t except) const {
  for (const auto& m : room.Members) {
    if (m.ID != except && m.Team == team && m.Seat == seat) return true;
  }
  return room.ComputerAt(team, seat).has_value();
}

// Team 0 means observers; a team outside 1..Teams.size() has zero seats, so every seat in it
// fails.
Status Lobby::checkSeat(const api::Room& room, int64_t team, int64_t seat) const {
  int64_t seats = team == 0 ? room.Observers
                  : team > 0 && team <= static_cast<int64_t>(room.Teams.size()) ? room.Teams[team - 1].Seats
                                                                                  : 0;
  if (seat < 0 || seat >= seats) return Fail(Problem(400, "bad_seat", "no such seat"));
  return Ok();
}

// The pass is minted before taking the lock, so failing to mint it leaves no partial room.
Result<api::RoomJoinReply> Lobby::CreateRoom(const api::User& u, std::string title, const std::string& mapName,
                                             int64_t maxPlayers, bool referees) {
  auto map = FindMap(mapName);
  if (!map) return Fail(Problem(400, "bad_map", "unknown map"));
  auto pass = TRY(newPass());
  std::lock_guard lock(mu_);
  if (roomOf_.count(u.ID)) return Fail(Problem(409, "already_in_room", "leave your room first"));
  title = std::string(TrimSpace(title));
  // An empty or unsendable title, or one longer than 30 code points, becomes "<name>的房间".
  if (title.empty() || chatLength(title) < 0) title = fmt::format("{}的房间", u.Name);
  if (chatLength(title) > 30) title = fmt::format("{}的房间", u.Name);

  RoomData r;
  int64_t n = nextRoom_++;
  r.room.ID = fmt::format("R{}", n);
  r.room.Title = title;
  r.room.GameName = fmt::format("Tavro {}", n);
  r.room.Map = map->Name;
  r.room.MapTitle = map->Title;
  r.room.Teams = map->Teams;
  r.room.Observers = referees ? map->Observers : 0;
  int64_t seats = r.room.Observers;
  for (const auto& t : map->Teams) seats += t.Seats;
  // MaxPlayers is clamped to at least 2 and at most the seat total. For example, with 8 seats, 1
  // gives 2, 5 gives 5, and 0 or 9 gives 8.
  r.room.MaxPlayers = maxPlayers > 0 && maxPlayers < seats ? std::max<int64_t>(maxPlayers, 2) : seats;
  r.room.Owner = u.ID;
  r.room.State = "lobby";
  // The creator becomes owner in team 1, seat 0, not ready, race "random", with the first colour.
  api::Member m{u.ID, u.Name, 1, 0, false, "random", Colors()[0], u.Avatar};
  r.room.Members.push_back(m);
  r.passes[u.ID] = pass;

  auto& stored = rooms_[r.room.ID] = std::move(r);
  roomOf_[u.ID] = stored.room.ID;
  roomEvent(stored, "room_created", u.ID);
  // Passes from create and join come with an expiry six hours ahead.
  return api::RoomJoinReply{stored.room, {pass, opt_.gateway, FormatRFC3339(now() + std::chrono::hours(6))}};
}

Result<api::RoomJoinReply> Lobby::JoinRoom(const api::User& u, const std::string& roomID) {
  auto pass = TRY(newPass());
  std::lock_guard lock(mu_);
  auto it = rooms_.find(roomID);
  if (it == rooms_.end()) return Fail(Problem(404, "room_not_found", "no such room"));
  auto& r = it->second;
  if (auto mine = roomOf_.find(u.ID); mine != roomOf_.end()) {
    if (mine->second != roomID) return Fail(Problem(409, "already_in_room", "leave your room first"));
    // Joining one's own room again returns the existing pass with an empty expiry and sends no
    // event; the freshly minted pass is discarded.
    return api::RoomJoinReply{r.room, {r.passes[u.ID], opt_.gateway, ""}};  // already here
  }
  if (r.kicked.count(u.ID)) return Fail(Problem(403, "kicked", "你已被请出这个房间"));
  if (!joinable(r.room.State)) return Fail(Problem(409, "not_in_lobby", "the game has started"));
  // Computers count against MaxPlayers as well as members.
  if (static_cast<int64_t>(r.room.Members.size() + r.room.Computers.size()) >= r.room.MaxPlayers) {
    return Fail(Problem(409, "room_full", "room is full"));
  }
  auto seat = freeSeat(r.room);
  if (!seat) return Fail(Problem(409, "no_seats", "no free seat"));
  std::string color;
  // Takes the first colour no member uses; if all are taken, color stays empty.
  for (const auto& c : Colors()) {
    bool used = std::any_of(r.room.Members.begin(), r.room.Members.end(), [&](auto& m) { return m.Color == c; });
    if (!used) {
      color = c;
      break;
    }
  }
  r.room.Members.push_back({u.ID, u.Name, seat->first, seat->second, false, "random", color, u.Avatar});
  r.passes[u.ID] = pass;
  roomOf_[u.ID] = roomID;
  roomEvent(r, "member_joined", u.ID);
  return api::RoomJoinReply{r.room, {pass, opt_.gateway, FormatRFC3339(now() + std::chrono::hours(6))}};
}

// Emptying the room closes and erases it, so the caller's RoomData reference is invalid
// afterwards. The other callers only remove members while others remain.
void Lobby::removeMember(RoomData& r, int64_t user, const std::string& reason) {
  auto& members = r.room.Members;
  members.erase(std::remove_if(members.begin(), members.end(), [&](auto& m) { return m.ID == user; }), members.end());
  r.passes.erase(user);
  r.arrived.erase(user);
  roomOf_.erase(user);
  gone_.erase(user);
  if (members.empty()) {
    r.room.State = "closed";
    r.room.CloseReason = "empty";
    roomEvent(r, "member_left", user, reason);
    roomEvent(r, "room_closed");
    std::string id = r.room.ID;
    rooms_.erase(id);
    return;
  }
  bool ownerLeft = r.room.Owner == user;
  // Ownership passes to the earliest remaining member in join order.
  if (ownerLeft) r.room.Owner = members.front().ID;
  roomEvent(r, "member_left", user, reason);
  if (ownerLeft) roomEvent(r, "owner_changed", r.room.Owner);
}

Status Lobby::LeaveRoom(int64_t user) {
  std::lock_guard lock(mu_);
  auto it = roomOf_.find(user);
  if (it == roomOf_.end()) return Fail(Problem(409, "not_in_room", "you are in no room"));
  removeMember(rooms_.at(it->second), user, "left");
  return Ok();
}

std::optional<api::Room> Lobby::RoomOf(int64_t user) {
  std::lock_guard lock(mu_);
  auto it = roomOf_.find(user);
  if (it == roomOf_.end()) return std::nullopt;
  return rooms_.at(it->second).room;
}

// Does no locking; every caller already holds mu_.
Result<Lobby::RoomData*> Lobby::memberRoom(int64_t user, const std::string& roomID) {
  auto it = rooms_.find(roomID);
  if (it == rooms_.end()) return Fail(Problem(404, "room_not_found", "no such room"));
  if (!it->second.room.Member(user)) return Fail(Problem(409, "not_in_room", "you are not in this room"));
  return &it->second;
}

Result<Lobby::RoomData*> Lobby::ownedRoom(int64_t user, const std::string& roomID) {
  auto* r = TRY(memberRoom(user, roomID));
  if (r->room.Owner != user) return Fail(Problem(403, "not_owner", "only the owner may do this"));
  return r;
}

Result<api::Room> Lobby::Kick(int64_t user, const std::string& roomID, int64_t target) {
  std::lock_guard lock(mu_);
  auto* r = TRY(ownedRoom(user, roomID));
  // An owner cannot kick themself. The target goes into kicked, so JoinRoom refuses them from then
  // on.
  if (target == user || !r->room.Member(target)) return Fail(Problem(404, "no_user", "no such member"));
  r->kicked.insert(target);
  removeMember(*r, target, "kicked");
  return r->room;
}

Result<api::Room> Lobby::TransferOwner(int64_t user, const std::string& roomID, int64_t target) {
  std::lock_guard lock(mu_);
  auto* r = TRY(ownedRoom(user, roomID));
  if (!r->room.Member(target)) return Fail(Problem(404, "no_user", "no such member"));
  // Naming oneself succeeds without an event.
  if (target != user) {
    r->room.Owner = target;
    roomEvent(*r, "owner_changed", target);
  }
  return r->room;
}

Result<api::Room> Lobby::Seat(int64_t user, const std::string& roomID, int64_t team, int64_t seat) {
  std::lock_guard lock(mu_);
  auto* r = TRY(memberRoom(user, roomID));
  if (!joinable(r->room.State)) return Fail(Problem(409, "not_in_lobby", "the game has started"));
  TRY(checkSeat(r->room, team, seat));
  if (seatUsed(r->room, team, seat, user)) return Fail(Problem(409, "seat_taken", "seat is taken"));
  for (auto& m : r->room.Members) {
    if (m.ID == user) {
      m.Team = team;
      m.Seat = seat;
    }
  }
  roomEvent(*r, "member_moved", user);
  return r->room;
}

Result<api::Room> Lobby::SetComputer(int64_t user, const std::string& roomID, int64_t team, int64_t seat,
                                     const std::string& level, const std::string& race) {
  std::lock_guard lock(mu_);
  auto* r = TRY(ownedRoom(user, roomID));
  if (!joinable(r->room.State)) return Fail(Problem(409, "not_in_lobby", "the game has started"));
  if (team == 0) return Fail(Problem(400, "bad_seat", "computers do not referee"));
  TRY(checkSeat(r->room, team, seat));
  auto& comps = r->room.Computers;
  auto at = std::find_if(comps.begin(), comps.end(), [&](auto& c) { return c.Team == team && c.Seat == seat; });
  // Passing an empty level and race removes the computer from that seat, if there is one.
  if (level.empty() && race.empty()) {
    if (at != comps.end()) comps.erase(at);
  } else {
    if (!ValidLevel(level)) return Fail(Problem(400, "bad_level", "unknown level"));
    if (!ValidRace(race)) return Fail(Problem(400, "bad_race", "unknown race"));
    for (const auto& m : r->room.Members) {
      if (m.Team == team && m.Seat == seat) return Fail(Problem(409, "seat_taken", "a player sits there"));
    }
    if (at != comps.end()) {
      at->Level = level;
      at->Race = race;
    } else {
      // Capacity is checked only when a new computer is added, not when an existing one changes.
      if (static_cast<int64_t>(r->room.Members.size() + comps.size()) >= r->room.MaxPlayers) {
        return Fail(Problem(409, "room_full", "room is full"));
      }
      comps.push_back({team, seat, level, race});
    }
  }
  roomEvent(*r, "computer_changed", user);
  return r->room;
}

Result<api::Room> Lobby::SetRace(int64_t user, const std::string& roomID, const std::string& race) {
  std::lock_guard lock(mu_);
  auto* r = TRY(memberRoom(user, roomID));
  if (!ValidRace(race)) return Fail(Problem(400, "bad_race", "unknown race"));
  if (!joinable(r->room.State)) return Fail(Problem(409, "not_in_lobby", "the game has started"));
  for (auto& m : r->room.Members) {
    if (m.ID == user) m.Race = race;
  }
  roomEvent(*r, "member_changed", user);
  return r->room;
}

Result<api::Room> Lobby::SetColor(int64_t user, const std::string& roomID, const std::string& color) {
  std::lock_guard lock(mu_);
  auto* r = TRY(memberRoom(user, roomID));
  if (!ValidColor(color)) return Fail(Problem(400, "bad_color", "unknown colour"));
  if (!joinable(r->room.State)) return Fail(Problem(409, "not_in_lobby", "the game has started"));
  for (const auto& m : r->room.Members) {
    if (m.ID != user && m.Color == color) return Fail(Problem(409, "color_taken", "colour is taken"));
  }
  for (auto& m : r->room.Members) {
    if (m.ID == user) m.Color = color;
  }
  roomEvent(*r, "member_changed", user);
  return r->room;
}

Result<api::Room> Lobby::SetReady(int64_t user, const std::string& roomID, bool ready) {
  std::lock_guard lock(mu_);
  auto* r = TRY(memberRoom(user, roomID));
  if (!joinable(r->room.State)) return Fail(Problem(409, "not_in_lobby", "the game has started"));
  for (auto& m : r->room.Members) {
    if (m.ID == user) m.Ready = ready;
  }
  roomEvent(*r, "member_ready", user);
  return r->room;
}

// force skips the readiness check. Arrivals restart from empty, and the deadline is startWindow
// from now. Members get game.start followed by game.launch.
Result<api::Room> Lobby::Start(int64_t user, const std::string& roomID, bool force) {
  std::lock_guard lock(mu_);
  auto* r = TRY(ownedRoom(user, roomID));
  if (!joinable(r->room.State)) return Fail(Problem(409, "not_in_lobby", "the game has started"));
  if (!force && !r->room.NotReady().empty()) return Fail(Problem(409, "not_ready", "somebody is not ready"));
  r->room.State = "starting";
  r->forced = force;
  r->arrived.clear();
  r->startDeadline = now() + opt_.startWindow;
  roomEvent(*r, "state_changed", user);
  Msg start;
  start.Type = "game.start";
  start.RoomID = roomID;
  sendMembers(r->room, start);
  Msg launch;
  launch.Type = "game.launch";
  launch.RoomID = roomID;
  sendMembers(r->room, launch);
  return r->room;
}

// Arrival counts only while the room is starting and only for members; the set ignores duplicates.
// The last arrival moves the room to in_game and clears the deadline.
void Lobby::Arrive(const std::string& roomID, int64_t user) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(roomID);
  if (it == rooms_.end() || it->second.room.State != "starting" || !it->second.room.Member(user)) return;
  auto& r = it->second;
  r.arrived.insert(user);
  if (r.arrived.size() < r.room.Members.size()) return;
  r.room.State = "in_game";
  r.startDeadline.reset();
  r.startedAt = now();
  roomEvent(r, "state_changed");
}

// Reverts a starting room to the lobby with reason "start_failed"; other states are left alone.
void Lobby::HostFailed(const std::string& roomID) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(roomID);
  if (it == rooms_.end() || it->second.room.State != "starting") return;
  it->second.room.State = "lobby";
  it->second.startDeadline.reset();
  roomEvent(it->second, "state_changed", 0, "start_failed");
}

// The summary is built and the room erased under the lock, but stored after the lock is released.
// A store failure is returned with the room already gone.
Status Lobby::FinishGame(const std::string& roomID, int64_t winningTeam) {
  api::GameSummary game;
  {
    std::lock_guard lock(mu_);
    auto it = rooms_.find(roomID);
    if (it == rooms_.end() || it->second.room.State != "in_game") {
      return Fail(Problem(409, "not_in_game", "no game running in this room"));
    }
    auto& r = it->second;
    game.Map = r.room.Map;
    game.MapTitle = r.room.MapTitle;
    game.StartedAt = r.startedAt;
    game.DurS = std::chrono::duration_cast<std::chrono::seconds>(now() - r.startedAt).count();
    for (const auto& m : r.room.Members) {
      // Observers, in team 0, are left out of the lineup; a player wins when their team equals
      // winningTeam.
      if (m.Team == 0) continue;
      game.Lineup.push_back({m.ID, m.Name, m.Avatar, m.Team, m.Race, m.Color, m.Team == winningTeam ? "win" : "loss"});
    }
    game.Players = static_cast<int64_t>(game.Lineup.size());
    r.room.State = "closed";
    r.room.CloseReason = "game_over";
    roomEvent(r, "state_changed");
    roomEvent(r, "room_closed");
    for (const auto& m : r.room.Members) roomOf_.erase(m.ID);
    rooms_.erase(it);
  }
  TRY(store_.AddGame(game));
  return Ok();
}

// A linear scan over every pass of every room; the first match gives the room id and user.
std::optional<std::pair<std::string, int64_t>> Lobby::PassHolder(const std::string& pass) {
  std::lock_guard lock(mu_);
  for (const auto& [id, r] : rooms_) {
    for (const auto& [user, p] : r.passes) {
      if (p == pass) return std::pair{id, user};
    }
  }
  return std::nullopt;
}

std::optional<api::Room> Lobby::Room(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(id);
  if (it == rooms_.end()) return std::nullopt;
  return it->second.room;
}

void Lobby::Announce(const std::string& roomID, const std::string& gameInfoHex, const std::string& gateway) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(roomID);
  if (it == rooms_.end()) return;
  Msg m;
  m.Type = "room.announce";
  m.RoomID = roomID;
  m.GameName = it->second.room.GameName;
  m.GameInfoHex = gameInfoHex;
  m.Gateway = gateway;
  sendMembers(it->second.room, m);
}

// Text is trimmed, then must be valid, non-empty and at most 200 code points.
Result<api::ChatMessage> Lobby::Chat(const api::User& u, const std::string& channel, const std::string& rawText) {
  std::string text(TrimSpace(rawText));
  int64_t len = chatLength(text);
  if (len < 0) return Fail(Problem(400, "chat_bad_text", "text has characters that cannot be sent"));
  if (len == 0) return Fail(Problem(400, "chat_empty", "say something"));
  if (len > 200) return Fail(Problem(400, "chat_too_long", "at most 200 characters"));

  std::vector<int64_t> audience;
  {
    std::lock_guard lock(mu_);
    if (channel == "lobby") {
      // everybody online
    } else if (channel.rfind("room:", 0) == 0) {
      auto it = rooms_.find(channel.substr(5));
      if (it == rooms_.end()) return Fail(Problem(404, "chat_not_found", "no such chat"));
      if (!it->second.room.Member(u.ID)) return Fail(Problem(403, "chat_forbidden", "not your room"));
    } else {
      return Fail(Problem(404, "chat_not_found", "no such chat"));
    }
    auto& times = chatTimes_[u.ID];
    auto t = now();
    std::erase_if(times, [&](Time x) { return x + opt_.chatWindow <= t; });
    // A sliding window: at most chatBurst messages in any chatWindow, e.g. with 5 per 10 s the
    // sixth within 10 s gets 429. Refused attempts are not recorded.
    if (static_cast<int>(times.size()) >= opt_.chatBurst) return Fail(Problem(429, "chat_too_fast", "slow down"));
    times.push_back(t);
  }
  api::ChatMessage m{0, channel, u.ID, u.Name, u.Avatar, text, now()};
  // Stored outside the lock. If the room closed in the meantime the message is still stored and
  // returned, but nobody receives it.
  m.ID = TRY(store_.AddChat(m));
  std::lock_guard lock(mu_);
  Msg msg;
  msg.Type = "chat.message";
  msg.Message = m;
  if (channel == "lobby") {
    sendAll(msg);
  } else if (auto it = rooms_.find(channel.substr(5)); it != rooms_.end()) {
    sendMembers(it->second.room, msg);
  }
  return m;
}

Result<std::vector<api::ChatMessage>> Lobby::History(int64_t user, const std::string& channel, int64_t after) {
  {
    std::lock_guard lock(mu_);
    if (channel.rfind("room:", 0) == 0) {
      auto it = rooms_.find(channel.substr(5));
      if (it == rooms_.end()) return Fail(Problem(404, "chat_not_found", "no such chat"));
      if (!it->second.room.Member(user)) return Fail(Problem(403, "chat_forbidden", "not your room"));
    } else if (channel != "lobby") {
      return Fail(Problem(404, "chat_not_found", "no such chat"));
    }
  }
  // Up to 100 messages after the given id; the lobby channel has no membership check.
  return store_.ChatAfter(channel, after, 100);
}

// Rooms past their start deadline are handled first, then users whose disconnect grace has run
// out.
void Lobby::Tick() {
  std::lock_guard lock(mu_);
  auto t = now();
  std::vector<std::string> timedOut;
  for (auto& [id, r] : rooms_) {
    if (r.startDeadline && *r.startDeadline <= t) timedOut.push_back(id);
  }
  for (const auto& id : timedOut) {
    auto& r = rooms_.at(id);
    std::vector<int64_t> missing;
    for (const auto& m : r.room.Members) {
      if (!r.arrived.count(m.ID)) missing.push_back(m.ID);
    }
    r.startDeadline.reset();
    // A forced start with at least one arrival goes on and removes the absent members. Without
    // force, or with nobody arrived, the room returns to the lobby with the missing ids listed.
    if (r.forced && !r.arrived.empty()) {
      // The game goes on with those who came; the others are out of the room.
      for (auto user : missing) removeMember(r, user, "not_arrived");
      r.room.State = "in_game";
      r.startedAt = t;
      roomEvent(r, "state_changed");
      continue;
    }
    r.room.State = "lobby";
    r.arrived.clear();
    roomEvent(r, "state_changed", 0, "start_timeout", missing);
  }
  std::vector<int64_t> leaving;
  for (const auto& [user, since] : gone_) {
    if (since + opt_.disconnectGrace <= t) leaving.push_back(user);
  }
  for (auto user : leaving) {
    gone_.erase(user);
    auto it = roomOf_.find(user);
    if (it == roomOf_.end()) continue;
    auto& r = rooms_.at(it->second);
    // Only rooms still in "lobby" drop an expired user; in any other state the user stays a member
    // and their gone_ stamp is simply discarded.
    if (joinable(r.room.State)) removeMember(r, user, "disconnected");
  }
}

std::vector<api::Room> Lobby::Rooms() {
  std::lock_guard lock(mu_);
  std::vector<api::Room> out;
  for (const auto& [id, r] : rooms_) out.push_back(r.room);
  return out;
}

int64_t Lobby::OnlineCount() {
  std::lock_guard lock(mu_);
  return static_cast<int64_t>(online_.size());
}

}  // namespace kyt::devserver
