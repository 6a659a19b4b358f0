// Hostile packets from the game and the gateway through the stream watcher's filters: they pass or
// are dropped as specified, never a crash or an out-of-bounds read.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>

#include "client/bridge/link.hpp"
#include "client/bridge/packets.hpp"

namespace {

struct Setup {
  std::unique_ptr<kyt::net::Listener> l = kyt::net::Listen("127.0.0.1:0").value();
  std::unique_ptr<kyt::net::Conn> game, bridgeSide, gw;
  std::unique_ptr<kyt::bridge::gameConn> gc;
  std::thread drain;
  Setup() {
    std::thread t([&] { bridgeSide = l->Accept(kyt::Context::Background()).value(); });
    game = kyt::net::Dial(kyt::Context::Background(), l->Addr(), std::chrono::seconds(5)).value();
    t.join();
    gw = kyt::net::Dial(kyt::Context::Background(), l->Addr(), std::chrono::seconds(5)).value();
    gc.reset(new kyt::bridge::gameConn{*bridgeSide, *gw, [] { return int64_t{42}; }, kyt::logx::Logger()});
    // Whatever the watcher says to the game is read and dropped.
    drain = std::thread([this] {
      std::vector<char> buf(65536);
      while (game->Read(kyt::Context::Background(), buf)) {
      }
    });
    drain.detach();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Kept for the whole process, as its draining thread is: never destroyed.
  static Setup& s = *std::make_unique<Setup>().release();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Frame the input as the copy routine does and offer each packet to both filters.
  auto f = kyt::bridge::frames(bytes);
  for (auto p : f.packets) {
    s.gc->seeDown(p);
    bool pass = s.gc->seeUp(p);
    if (!pass && static_cast<uint8_t>(p[1]) != 0x28) __builtin_trap();  // only chat is ever dropped
  }
  kyt::bridge::frameStats stats;
  stats.write(bytes);
  (void)stats.summary();
  return 0;
}
