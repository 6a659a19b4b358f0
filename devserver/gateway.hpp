#pragma once
// The relay gateway of the development server and the games it hosts: each room's game is
// announced to the room's members, and each relayed game connection that presents a valid room
// pass joins the room's simulated host, which speaks enough W3GS for a lobby, chat and a start.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "devserver/lobby.hpp"
#include "internal/base/task_group.hpp"
#include "internal/logx/logx.hpp"
#include "internal/net/net.hpp"

namespace kyt::devserver {

struct GatewayOptions {
  std::string listen = "127.0.0.1:0";
  Duration announceEvery = std::chrono::seconds(3);
  Duration countdown = std::chrono::seconds(1);  // between COUNTDOWN_START and COUNTDOWN_END
  logx::Logger log;
};

// Thread safety: created and destroyed by one thread; serves from tasks of its own.
class Gateway {
 public:
  // Binds the address; serving starts with Serve.
  static Result<std::unique_ptr<Gateway>> Listen(GatewayOptions options);
  ~Gateway();
  // Starts accepting relayed connections and announcing the rooms of `lobby`.
  void Serve(Lobby& lobby);
  // "host:port" as handed out to the clients.
  std::string Addr() const;

  struct Game;

 private:
  explicit Gateway(GatewayOptions options, std::unique_ptr<net::Listener> listener);
  void serve(const std::shared_ptr<net::Conn>& conn);
  std::shared_ptr<Game> gameFor(const std::string& roomID);
  void startHeartbeat(const std::shared_ptr<Game>& game);

  GatewayOptions opt_;
  std::unique_ptr<net::Listener> listener_;
  Lobby* lobby_ = nullptr;
  std::pair<Context, CancelFunc> scope_ = Context::WithCancel(Context::Background());
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Game>> games_;
  std::vector<std::weak_ptr<net::Conn>> conns_;
  TaskGroup tasks_;
};

}  // namespace kyt::devserver
