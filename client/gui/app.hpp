#pragma once
// App: the one object behind the page. It keeps the session, mirrors the lobby from the realtime
// channel, runs the room commands and the play of the room the user is in (bridge, game launch),
// and pushes events to the page. Its operations are bound to the page by name.
//
// Thread safety: every operation may be called from any thread at any time; all state is guarded
// by one lock that is never held across a network call, a launch or an event.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api/client.hpp"
#include "client/api/records.hpp"
#include "client/bridge/bridge.hpp"
#include "client/gui/records.hpp"
#include "client/launcher/install.hpp"
#include "client/realtime/client.hpp"
#include "client/session/session.hpp"
#include "internal/base/context.hpp"
#include "internal/base/json_fields.hpp"
#include "internal/base/task_group.hpp"
#include "internal/logx/logx.hpp"

namespace kyt::gui {

// The program version and its marker in the executable.
extern const std::string_view Version;
extern const std::string_view versionTag;

// Pushes one event with its payload to the page; may be called from any thread.
using Emit = std::function<void(std::string_view event, const json::OJson& payload)>;

// A one-shot signal: raised once, waited for by any number of threads.
class Signal {
 public:
  void Raise();
  bool Raised() const;
  // Waits until raised or `ctx` ends; true when raised.
  bool Wait(const Context& ctx) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

class App {
 public:
  App(logx::Logger log, launcher::System war3sys);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Called once by the shell when the window exists: restores the saved session, then raises ready.
  void startup(Context ctx, Emit emit);
  // Called by the shell when the window closes: leaves the room, stops the background work.
  void shutdown();

  // --- Session -----------------------------------------------------------------------------------
  Me Who();
  Result<Me> Login(const std::string& name, const std::string& password);
  Result<Me> Register(const std::string& name, const std::string& password);
  void Logout();

  // --- Lobby -------------------------------------------------------------------------------------
  ConnState Conn();
  std::vector<api::Room> Rooms();
  std::vector<UserOnline> Users();
  int64_t Online();
  std::vector<Ping> Pings();
  Result<std::vector<api::ChatMessage>> ChatHistory(const std::string& channel, int64_t after);
  Status ChatSend(const std::string& channel, const std::string& text);
  Result<api::Avatars> Avatars();
  Status SetAvatar(const std::string& id);
  Result<api::Stats> Stats();
  Result<api::Stats> UserStats(int64_t user);

  // --- Room --------------------------------------------------------------------------------------
  Result<std::vector<api::MapInfo>> Maps();
  Result<api::Room> CreateRoom(const std::string& title, const std::string& map, int64_t maxPlayers, bool referees);
  Result<api::Room> JoinRoom(const std::string& roomID);
  Status LeaveRoom();
  Status Kick(const std::string& roomID, int64_t user);
  Status TransferOwner(const std::string& roomID, int64_t user);
  Status Seat(const std::string& roomID, int64_t team, int64_t seat);
  Status SetComputer(const std::string& roomID, int64_t team, int64_t seat, const std::string& level,
                     const std::string& race);
  Status SetRace(const std::string& roomID, const std::string& race);
  Status SetColor(const std::string& roomID, const std::string& color);
  Status SetReady(const std::string& roomID, bool ready);
  Status StartGame(const std::string& roomID, bool force);

  // --- Play --------------------------------------------------------------------------------------
  PlayState Play();

  // The page's uncaught script errors.
  void UIError(const std::string& message);

  struct play;
  // One server call's preparation: the session copy, a 20-second scope and the API client.
  struct Call {
    session::Saved saved;
    std::pair<Context, CancelFunc> scope;
    api::Client api;
  };

 private:
  friend struct AppProbe;  // tests drive the realtime dispatch directly

  // Session (app_session.cpp).
  std::string entry(const Context& ctx);
  void noteEntry(size_t index, const std::string& entry);
  api::Client api();
  void loggedInAs(const session::Saved& s);
  void leaveStaleRoom(const session::Saved& s);

  // Lobby (app_lobby.cpp).
  void restartRT();
  void onMsg(const realtime::Msg& m);
  void setOnline(int64_t n);
  void setConn(ConnState c);
  void emitRooms();
  void emitUsers();
  int64_t rtt();
  Call client();

  // Play (app_play.cpp).
  void startPlay(const api::Join& join, const session::Saved& saved, const api::Room& room);
  void stopPlay(const std::string& reason);
  void onPlayMsg(const realtime::Msg& m);
  void launchWar3(const std::shared_ptr<play>& p);
  void onProblem(const std::shared_ptr<play>& p, const bridge::Problem& problem);
  void publishPing(int64_t ms);
  void emitPlay();
  void setWar3(const std::shared_ptr<play>& p, const std::string& state);
  void endPlay(const std::shared_ptr<play>& p, const std::string& reason);

  // Emission and notices (app.cpp).
  void emit(std::string_view event, const json::OJson& payload);
  template <class T>
  void emitRecord(std::string_view event, const T& v) {
    emit(event, json::ToJson(v));
  }
  void notice(std::string_view level, std::string text);
  Context shellCtx();

  logx::Logger log_;
  Signal ready_;
  launcher::System war3sys_;
  TaskGroup tasks_;  // background work, drained at destruction

  std::mutex mu_;  // guards everything below
  bool started_ = false, stopped_ = false;
  Context ctx_ = Context::Background();
  Emit emit_;
  session::Saved saved_;
  bool loggedIn_ = false;
  std::map<std::string, api::Room> rooms_;
  ConnState conn_;
  int64_t online_ = 0;
  std::map<int64_t, UserOnline> users_;
  std::optional<CancelFunc> stopRT_, prevRT_;
  std::shared_ptr<realtime::Client> rt_;
  std::map<int64_t, int64_t> pings_;
  bool pingFailLogged_ = false;
  std::shared_ptr<play> play_;

  std::mutex entryMu_;  // the entry noted last, for logging only
  std::optional<std::string> lastEntry_;
};

// The server base addresses to try, in order: from KYT_SERVER when it names a valid one, else the
// built-in list.
std::vector<std::string> entries();
// The normalised base address of `address` ("scheme://host[:port]"), or a message for the user.
Result<std::string> cleanServer(std::string_view address);
// The room number of a room id ("R12" → 12; 0 without one).
int64_t roomNumber(std::string_view id);
// Rooms by state (lobby, starting, others) then number, highest first.
void sortRooms(std::vector<api::Room>& rooms);

}  // namespace kyt::gui
