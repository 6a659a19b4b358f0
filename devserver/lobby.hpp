#pragma once
// The live platform: who is online, the rooms with their rules, chat and latencies. Every change
// becomes realtime messages for the users who should see it, queued through an Outbox.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/api/records.hpp"
#include "client/realtime/msg.hpp"
#include "devserver/store.hpp"
#include "internal/base/clock.hpp"
#include "internal/base/error.hpp"

namespace kyt::devserver {

// The server's error for the user: an api::Error with status, code and a short detail.
kyt::Error Problem(int status, std::string code, std::string msg = "");

// Where realtime messages go. Send is called with the lobby's lock held, so it must only queue.
class Outbox {
 public:
  virtual ~Outbox() = default;
  virtual void Send(int64_t user, std::shared_ptr<const std::string> text) = 0;
};

struct LobbyOptions {
  Clock now;                                  // empty: the system clock
  std::chrono::seconds startWindow{60};       // members must reach the game within this
  std::chrono::seconds disconnectGrace{30};   // a member without connection leaves a lobby room after this
  std::string gateway;                        // relay gateway address handed out with room passes
  int chatBurst = 5;                          // messages per chat window and user
  std::chrono::seconds chatWindow{5};
};

// Thread safety: every member may be called from any thread; one lock guards all state.
class Lobby {
 public:
  Lobby(Store& store, Outbox& out, LobbyOptions options);

  // A connection of `u` opened. `attach`, called under the lobby's lock, makes the connection
  // reachable through the Outbox, so that "hello" is the first message it gets; the others
  // learn of `u` when this is its first connection.
  void Connect(const api::User& u, const std::function<void()>& attach = {});
  // A connection of `u` closed.
  void Disconnect(int64_t user);
  // A player that is online without connections (the demo's bots).
  void AddBot(const api::User& u);
  // `user` reported its round-trip time; the others hear of it.
  void Ping(int64_t user, int64_t rttMs);
  // `user` changed avatar; rooms and the online list show the new one.
  void AvatarChanged(int64_t user, const std::string& avatar);

  Result<api::RoomJoinReply> CreateRoom(const api::User& u, std::string title, const std::string& map,
                                        int64_t maxPlayers, bool referees);
  Result<api::RoomJoinReply> JoinRoom(const api::User& u, const std::string& roomID);
  Status LeaveRoom(int64_t user);
  std::optional<api::Room> RoomOf(int64_t user);
  Result<api::Room> Kick(int64_t user, const std::string& roomID, int64_t target);
  Result<api::Room> TransferOwner(int64_t user, const std::string& roomID, int64_t target);
  Result<api::Room> Seat(int64_t user, const std::string& roomID, int64_t team, int64_t seat);
  Result<api::Room> SetComputer(int64_t user, const std::string& roomID, int64_t team, int64_t seat,
                                const std::string& level, const std::string& race);
  Result<api::Room> SetRace(int64_t user, const std::string& roomID, const std::string& race);
  Result<api::Room> SetColor(int64_t user, const std::string& roomID, const std::string& color);
  Result<api::Room> SetReady(int64_t user, const std::string& roomID, bool ready);
  Result<api::Room> Start(int64_t user, const std::string& roomID, bool force);

  // The hosted game saw `user` of `roomID` arrive; when all members have, the game is on.
  void Arrive(const std::string& roomID, int64_t user);
  // The hosted game could not be set up: the room goes back to waiting.
  void HostFailed(const std::string& roomID);
  // The game of `roomID` ended with `winningTeam` on top: statistics are stored, the room closes.
  Status FinishGame(const std::string& roomID, int64_t winningTeam);
  // The room and user a room pass belongs to.
  std::optional<std::pair<std::string, int64_t>> PassHolder(const std::string& pass);

  // The room with `id`, if it exists.
  std::optional<api::Room> Room(const std::string& id);
  // Sends the local-network announcement of a room's hosted game to its members.
  void Announce(const std::string& roomID, const std::string& gameInfoHex, const std::string& gateway);

  Result<api::ChatMessage> Chat(const api::User& u, const std::string& channel, const std::string& text);
  Result<std::vector<api::ChatMessage>> History(int64_t user, const std::string& channel, int64_t after);

  // Ends start windows and grace periods that have passed; the server calls it often.
  void Tick();

  std::vector<api::Room> Rooms();
  int64_t OnlineCount();

 private:
  struct Online {
    api::User user;
    int conns = 0;  // 0 for bots
    bool bot = false;
  };
  struct RoomData {
    api::Room room;
    std::set<int64_t> kicked;
    std::map<int64_t, std::string> passes;  // user -> room pass
    std::set<int64_t> arrived;
    std::optional<Time> startDeadline;
    bool forced = false;  // a forced start goes on without the members that do not arrive
    Time startedAt;
  };

  Time now() const;
  std::shared_ptr<const std::string> encode(const realtime::Msg& m) const;
  void sendAll(const realtime::Msg& m);
  void sendMembers(const api::Room& room, const realtime::Msg& m);
  void roomEvent(const RoomData& r, std::string type, int64_t player = 0, std::string reason = "",
                 std::vector<int64_t> missing = {});
  Result<RoomData*> memberRoom(int64_t user, const std::string& roomID);
  Result<RoomData*> ownedRoom(int64_t user, const std::string& roomID);
  std::optional<std::pair<int64_t, int64_t>> freeSeat(const api::Room& room) const;
  bool seatUsed(const api::Room& room, int64_t team, int64_t seat, int64_t except) const;
  Status checkSeat(const api::Room& room, int64_t team, int64_t seat) const;
  void removeMember(RoomData& r, int64_t user, const std::string& reason);
  Result<std::string> newPass();

  Store& store_;
  Outbox& out_;
  LobbyOptions opt_;
  std::mutex mu_;
  std::map<int64_t, Online> online_;
  std::map<std::string, RoomData> rooms_;
  std::map<int64_t, std::string> roomOf_;
  std::map<int64_t, Time> gone_;  // members of lobby rooms without a connection, since when
  std::map<int64_t, std::vector<Time>> chatTimes_;
  int64_t nextRoom_ = 1;
};

}  // namespace kyt::devserver
