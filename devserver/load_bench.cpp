// Load test of kyt-devserver: many realtime clients logged in, chatting and pinging on loopback.
// Starts the server as a child process, reports messages per second and the server's memory, and
// fails when a client saw an error or missed a chat message.
//   devserver_load [--clients N] [--seconds S] [--server PATH]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "client/api/client.hpp"
#include "client/realtime/msg.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono;
using kyt::Context;
// Makes each co_await yield its error code in a tuple rather than throw, so every step checks ec
// itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Child {
  pid_t pid = -1;
  std::string base;
};

// Forks and execs the server on a free loopback port with its stdout in a pipe. The parent reads
// lines until one holds "serving " and takes the rest, without line endings, as the base URL. If
// exec fails the child exits 127, EOF ends the loop, and base stays empty.
Child startServer(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    execl(path.c_str(), path.c_str(), "--listen", "127.0.0.1:0", "--hash-cost", "10", "--register-limit", "0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  char line[512];
  Child c{pid, ""};
  while (fgets(line, sizeof line, out)) {
    std::string s = line;
    if (auto at = s.find("serving "); at != std::string::npos) {
      c.base = s.substr(at + 8);
      while (!c.base.empty() && (c.base.back() == '\n' || c.base.back() == '\r')) c.base.pop_back();
      break;
    }
  }
  // Keep reading the server's log, or it blocks once the pipe is full.
  std::thread([out] {
    char sink[4096];
    while (fgets(sink, sizeof sink, out)) {
    }
  }).detach();
  return c;
}

// Collects the VmRSS and VmHWM lines of the process's /proc status; it is empty when that file
// cannot be read.
std::string memoryOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS", 0) == 0 || line.rfind("VmHWM", 0) == 0) out += line + "  ";
  }
  return out;
}

// Shared by every client coroutine and the main thread: counters are atomic, and deliveries is
// guarded by mu.
struct Stats {
  std::atomic<int64_t> received{0}, pongs{0}, errors{0}, open{0};
  std::mutex mu;
  std::map<int64_t, int64_t> deliveries;  // chat id -> clients that got it
};

// Connects, does the WebSocket handshake with a bearer token and counts the client as open. It
// then reads until an error, counting messages, pongs and each chat id it receives.
asio::awaitable<void> client(std::string host, uint16_t port, std::string token, Stats& st, steady_clock::time_point end) {
  auto ex = co_await asio::this_coro::executor;
  websocket::stream<beast::tcp_stream> ws(ex);
  auto [cec] = co_await beast::get_lowest_layer(ws).async_connect(
      asio::ip::tcp::endpoint(asio::ip::make_address(host), port), kTuple);
  if (cec) {
    st.errors++;
    co_return;
  }
  ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
    req.set(beast::http::field::authorization, "Bearer " + token);
  }));
  auto [hec] = co_await ws.async_handshake(host, "/api/ws", kTuple);
  if (hec) {
    st.errors++;
    co_return;
  }
  st.open++;
  // Pings every 3 s from a second coroutine on the same strand of this one client.
  asio::co_spawn(ex, [&ws, &st, end]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    for (int64_t seq = 1; steady_clock::now() < end; ++seq) {
      t.expires_after(seconds(3));
      co_await t.async_wait(kTuple);
      kyt::realtime::Msg ping;
      ping.Type = "ping";
      ping.Seq = seq;
      ping.RTTMs = 5;
      auto text = std::make_shared<std::string>(kyt::json::Encode(ping));
      auto [ec, n] = co_await ws.async_write(asio::buffer(*text), kTuple);
      if (ec) co_return;
    }
  }, asio::detached);
  beast::flat_buffer buf;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buf, kTuple);
    if (ec) {
      // Read errors up to five seconds after the end count as failures; later ones come from
      // shutdown.
      if (steady_clock::now() < end + seconds(5)) st.errors++;
      co_return;
    }
    st.received++;
    auto m = kyt::json::Decode<kyt::realtime::Msg>(beast::buffers_to_string(buf.data()));
    buf.consume(buf.size());
    if (!m) {
      st.errors++;
      continue;
    }
    if (m->Type == "pong") st.pongs++;
    if (m->Type == "chat.message") {
      std::lock_guard lock(st.mu);
      st.deliveries[m->Message->ID]++;
    }
  }
}

}  // namespace

// Flags are read in pairs and unknown ones are ignored; LOAD_SECONDS overrides --seconds.
int main(int argc, char** argv) {
  int clients = 500, secondsToRun = 60;
  std::string server = "build/release/devserver/kyt-devserver";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--clients") clients = std::stoi(argv[i + 1]);
    if (a == "--seconds") secondsToRun = std::stoi(argv[i + 1]);
    if (a == "--server") server = argv[i + 1];
  }
  if (auto* s = std::getenv("LOAD_SECONDS")) secondsToRun = std::stoi(s);
  // Writes to closed sockets then return errors instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  Child child = startServer(server);
  if (child.base.empty()) {
    std::fprintf(stderr, "load: server did not start\n");
    return 1;
  }
  auto url = kyt::net::http::ParseUrl(child.base).value();
  kyt::api::Client api{.Base = child.base};

  // Accounts, registered and logged in from a few threads.
  std::vector<std::string> tokens(static_cast<size_t>(clients));
  std::atomic<int> failed{0};
  {
    std::vector<std::thread> ts;
    // Eight threads each take every eighth index. Any failed register or login counts, and a
    // single failure aborts the run.
    for (int t = 0; t < 8; ++t) {
      ts.emplace_back([&, t] {
        for (int i = t; i < clients; i += 8) {
          auto name = "load" + std::to_string(i);
          auto ctx = Context::Background();
          if (!api.Register(ctx, name, "password1")) failed++;
          auto s = api.Login(ctx, name, "password1");
          if (!s) {
            failed++;
            continue;
          }
          tokens[static_cast<size_t>(i)] = s->Token;
        }
      });
    }
    for (auto& t : ts) t.join();
  }
  if (failed) {
    std::fprintf(stderr, "load: %d account operations failed\n", failed.load());
    kill(child.pid, SIGTERM);
    return 1;
  }

  Stats st;
  asio::io_context ioc;
  auto start = steady_clock::now();
  auto end = start + seconds(secondsToRun);
  // Each client runs on its own strand, all on a single io thread.
  for (const auto& tok : tokens) asio::co_spawn(asio::make_strand(ioc), client(url.host, url.port, tok, st, end), asio::detached);
  std::thread io([&] { ioc.run(); });
  while (st.open + st.errors < clients && steady_clock::now() < start + seconds(30)) std::this_thread::sleep_for(milliseconds(50));
  auto opened = steady_clock::now();

  // Lobby chat: every client speaks about once every ten seconds.
  std::set<int64_t> sent;
  std::mutex sentMu;
  std::atomic<int64_t> chatErrors{0};
  {
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
      ts.emplace_back([&, t] {
        std::mt19937 rng(static_cast<unsigned>(t));
        // Each of the 4 threads waits 40 s / clients between sends and steps through every fourth
        // client. Each client therefore speaks about every 10 s, e.g. 500 clients gives 80 ms per
        // thread.
        auto interval = microseconds(10'000'000LL * 4 / std::max(clients, 1));
        auto next = steady_clock::now();
        for (int i = t; steady_clock::now() < end; i = (i + 4) % clients) {
          next += interval;
          std::this_thread::sleep_until(next);
          auto m = api.ChatSend(Context::Background(), tokens[static_cast<size_t>(i)], "lobby", "压力测试 " + std::to_string(rng()));
          if (!m) {
            chatErrors++;
            continue;
          }
          std::lock_guard lock(sentMu);
          sent.insert(m->ID);
        }
      });
    }
    for (auto& t : ts) t.join();
  }
  // Gives the last broadcasts time to reach every client.
  std::this_thread::sleep_for(seconds(3));  // let the last deliveries arrive
  double secs = duration<double>(steady_clock::now() - opened).count();
  std::string mem = memoryOf(child.pid);
  int64_t received = st.received, pongs = st.pongs, errors = st.errors;
  int64_t missing = 0;
  {
    std::lock_guard lock(st.mu);
    for (auto id : sent) {
      auto it = st.deliveries.find(id);
      // Counts, for every message the server accepted, the clients that never saw it; lobby chat
      // goes to every connected client, the sender included.
      missing += clients - (it == st.deliveries.end() ? 0 : it->second);
    }
  }
  kill(child.pid, SIGTERM);
  ioc.stop();
  io.join();
  waitpid(child.pid, nullptr, 0);

  std::printf("load: %d clients for %.0f s: %zu chat messages sent, %lld messages received (%.0f/s), %lld pongs\n",
              clients, secs, sent.size(), static_cast<long long>(received), static_cast<double>(received) / secs,
              static_cast<long long>(pongs));
  std::printf("load: server memory: %s\n", mem.c_str());
  std::printf("load: errors %lld, chat send errors %lld, missed deliveries %lld\n", static_cast<long long>(errors),
              static_cast<long long>(chatErrors.load()), static_cast<long long>(missing));
  // Exits 0 only when there were no client errors, no failed sends and no missed deliveries.
  return errors == 0 && chatErrors == 0 && missing == 0 ? 0 : 1;
}
