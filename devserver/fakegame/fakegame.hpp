#pragma once
// A fake Warcraft III on the local network, for tests and the demo: it listens for game
// announcements on a UDP port, joins an announced game over TCP the way the game does, types chat,
// reports loading, and keeps what it received (the lines a bridge injects included).

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/net/net.hpp"
#include "proto/w3gs/w3gs.hpp"

namespace kyt::devserver {

// Thread safety: all members may be called from any thread.
class FakeGame {
 public:
  // Listens for announcements on 127.0.0.1 at a free port.
  static Result<std::unique_ptr<FakeGame>> Start(std::string playerName);
  ~FakeGame();

  // The UDP port on which announcements are expected ("Target" of a bridge).
  uint16_t Port() const;
  // Waits for an announcement of `gameName`.
  Result<w3gs::ParsedGameInfo> WaitGame(const Context& ctx, const std::string& gameName);
  // True once a DECREATEGAME for `hostCounter` arrived.
  bool Withdrawn(uint32_t hostCounter);

  // Joins the announced game at 127.0.0.1 on its port; fails unless the host accepts.
  Status Join(const Context& ctx, const w3gs::ParsedGameInfo& game);
  // Our player id in the game, 0 before the host said.
  uint8_t Pid();
  // Types a chat line to every other player (lobby form before the countdown, game form after).
  Status Say(const std::string& text);
  // Tells the host that loading is done.
  Status Loaded();
  // Waits until a chat line containing `part` arrived; the whole line.
  Result<std::string> WaitChat(const Context& ctx, const std::string& part);
  // Waits until a packet with `id` arrived from the host.
  Status WaitPacket(const Context& ctx, uint8_t id);
  // True once the host side closed the connection.
  bool Closed();

 private:
  FakeGame(std::string name, std::unique_ptr<net::UdpSocket> udp);
  void listen();
  void read();

  const std::string name_;
  std::unique_ptr<net::UdpSocket> udp_;
  std::shared_ptr<net::Conn> tcp_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, w3gs::ParsedGameInfo> games_;
  std::vector<uint32_t> withdrawn_;
  std::vector<uint8_t> roster_;
  std::vector<std::string> chat_;
  std::map<uint8_t, int> seen_;
  uint8_t pid_ = 0;
  bool inGame_ = false;
  bool closed_ = false;
  std::thread udpTask_, tcpTask_;
};

}  // namespace kyt::devserver
