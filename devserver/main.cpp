// kyt-devserver: the platform server for development, the demo and the tests.
//   kyt-devserver --listen 127.0.0.1:8080 [--gateway 127.0.0.1:6200] [--db FILE] [--seed demo]

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "devserver/seed.hpp"
#include "devserver/server.hpp"
#include "internal/base/task_group.hpp"

namespace {

// Printed for any argument the loop does not know. -h and --help print it too, but exit with 0
// instead of 2.
const char* kUsage =
    "usage: kyt-devserver [--listen HOST:PORT] [--gateway HOST:PORT] [--db FILE] [--seed demo]\n"
    "                     [--hash-cost LOG2N] [--start-window SECONDS] [--register-limit N]\n";

// Set only by onSignal. A volatile sig_atomic_t is the object type a signal handler may portably
// write, and main polls it every 100 ms.
std::sig_atomic_t volatile stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
  using namespace kyt;
  devserver::ServerOptions opt;
  opt.listen = "127.0.0.1:8080";
  std::string seed;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as this flag's value and advances i, so the outer loop skips it. A
    // flag given last exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kyt-devserver: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--listen") {
      opt.listen = value();
    } else if (a == "--gateway") {
      opt.gateway = value();
    } else if (a == "--db") {
      opt.db = value();
    } else if (a == "--seed") {
      seed = value();
    } else if (a == "--hash-cost") {
      opt.hash.logN = std::stoi(value());
    } else if (a == "--register-limit") {
      opt.registerLimit = std::stoi(value());
    } else if (a == "--start-window") {
      opt.lobby.startWindow = std::chrono::seconds(std::stoi(value()));
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return a == "-h" || a == "--help" ? 0 : 2;
    }
  }
  // An empty seed means no seeding. Any other value than "demo" is rejected before the server
  // starts.
  if (!seed.empty() && seed != "demo") {
    std::fprintf(stderr, "kyt-devserver: unknown seed %s (only \"demo\")\n", seed.c_str());
    return 2;
  }
  // Checked after the whole command line is parsed, so the range applies whatever the position of
  // --hash-cost.
  if (opt.hash.logN < 10 || opt.hash.logN > 20) {
    std::fprintf(stderr, "kyt-devserver: --hash-cost must be between 10 and 20\n");
    return 2;
  }

  logx::Options lo = logx::DefaultOptions();
  lo.NoFile = true;
  // The logger writes no file. If it cannot be built, a default Logger is used instead of failing.
  opt.log = logx::NewWith("devserver", lo).value_or(logx::Logger());

  auto server = devserver::Server::Start(opt);
  if (!server) {
    std::fprintf(stderr, "kyt-devserver: %s\n", server.error().Text().c_str());
    return 1;
  }
  // Cancelling ctx on shutdown is what ends the demo life task.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  TaskGroup tasks;
  if (seed == "demo") {
    if (auto st = devserver::SeedDemo(**server); !st) {
      std::fprintf(stderr, "kyt-devserver: seed: %s\n", st.error().Text().c_str());
      return 1;
    }
    // The task uses the server by reference. cancel() followed by tasks.Wait() lets it finish
    // before the server is destroyed at the end of main.
    tasks.Go([&, c = ctx] { devserver::RunDemoLife(c, **server); });
  }
  // Flushed at once, since stdout is fully buffered when it is a pipe.
  std::printf("kyt-devserver: serving %s\n", (*server)->Base().c_str());
  std::fflush(stdout);

  // Installed only once serving has begun. Until then, SIGINT and SIGTERM keep their default
  // action.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cancel();
  tasks.Wait();
  return 0;
}
