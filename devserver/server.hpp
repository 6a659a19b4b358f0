#pragma once
// kyt-devserver's HTTP API, realtime WebSocket and static images on Boost.Beast, serving the Lobby
// and the Store from a few threads.

#include <memory>
#include <string>
#include <vector>

#include "devserver/auth.hpp"
#include "devserver/lobby.hpp"
#include "devserver/store.hpp"
#include "internal/base/error.hpp"
#include "internal/logx/logx.hpp"

namespace kyt::devserver {

struct ServerOptions {
  std::string listen = "127.0.0.1:0";  // address of the API; port 0 picks a free one
  // Further loopback hosts that reach the same server on the same port, offered as relay routes.
  std::vector<std::string> routeHosts = {"127.0.0.2", "127.0.0.3"};
  std::string db = ":memory:";
  HashCost hash;
  LobbyOptions lobby;
  std::chrono::hours sessionLife{24 * 30};
  int registerLimit = 20;
  std::string gateway;  // relay gateway address ("127.0.0.1:0" picks a port); empty: no gateway
  std::chrono::milliseconds announceEvery{3000};
  std::chrono::milliseconds countdown{1000};  // accounts per address and 10 minutes; 0 or less: no limit
  int threads = 2;
  logx::Logger log;
};

// Thread safety: the accessors may be used from any thread while the server runs.
class Server {
 public:
  // Opens the database, binds the addresses and starts serving.
  static Result<std::unique_ptr<Server>> Start(ServerOptions options);
  // Stops serving and waits for the server's threads.
  ~Server();

  // "http://host:port" of the API.
  std::string Base() const;
  uint16_t Port() const;
  // "host:port" of the relay gateway, empty without one.
  std::string GatewayAddr() const;
  Lobby& lobby();
  Store& store();

  // Registers an account directly (the demo's bots); the user record.
  Result<api::User> AddUser(const std::string& name, const std::string& password, HashCost cost);

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kyt::devserver
