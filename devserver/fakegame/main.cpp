// kyt-fakegame: a fake Warcraft III on the local network, for the demo and for trying a bridge by
// hand. It prints the games announced to it, joins the named one and types what is given.
//   kyt-fakegame [--name PLAYER] --join GAME [--say TEXT]... [--loaded]
// It prints the port it listens on; point a bridge's Target (or the client) there.

#include <cstdio>
#include <string>
#include <vector>

#include "devserver/fakegame/fakegame.hpp"

int main(int argc, char** argv) {
  using namespace kyt;
  std::string name = "假玩家", join;
  std::vector<std::string> lines;
  bool loaded = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--name") {
      name = value();
    } else if (a == "--join") {
      join = value();
    } else if (a == "--say") {
      lines.push_back(value());
    } else if (a == "--loaded") {
      loaded = true;
    } else {
      std::fprintf(stderr, "usage: kyt-fakegame [--name PLAYER] --join GAME [--say TEXT]... [--loaded]\n");
      return 2;
    }
  }
  if (join.empty()) {
    std::fprintf(stderr, "kyt-fakegame: --join GAME is needed\n");
    return 2;
  }
  auto game = devserver::FakeGame::Start(name);
  if (!game) {
    std::fprintf(stderr, "kyt-fakegame: %s\n", game.error().Text().c_str());
    return 1;
  }
  std::printf("kyt-fakegame: listening for games on 127.0.0.1:%u\n", (*game)->Port());
  std::fflush(stdout);
  auto info = (*game)->WaitGame(Context::Background(), join);
  if (!info) return 1;
  std::printf("kyt-fakegame: %s is announced on port %u; joining\n", info->GameName.c_str(), info->Port);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(30));
  if (auto st = (*game)->Join(ctx, *info); !st) {
    std::fprintf(stderr, "kyt-fakegame: join: %s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("kyt-fakegame: joined as player %u\n", (*game)->Pid());
  for (const auto& l : lines) (void)(*game)->Say(l);
  if (loaded) (void)(*game)->Loaded();
  // Show what comes back for a while (answers of the bridge included).
  for (const auto& l : lines) {
    auto [wait, stop] = Context::WithTimeout(Context::Background(), std::chrono::seconds(5));
    if (auto got = (*game)->WaitChat(wait, l.rfind("/ping", 0) == 0 ? "[平台]" : l)) {
      std::printf("kyt-fakegame: chat: %s\n", got->c_str());
    }
  }
  return 0;
}
