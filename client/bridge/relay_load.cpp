// Relay overhead: W3GS-framed ping-pong through the bridge, beside socat, a bare copy loop and a
// direct connection to the same echo server, in one run. Reports added latency percentiles and the
// throughput of a game-shaped and a bulk stream.
//   bridge_relay_load [--round-trips N]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "client/bridge/bridge.hpp"
#include "internal/net/net.hpp"
#include "proto/w3gs/w3gs.hpp"

namespace {

using namespace std::chrono;
using namespace kyt;
namespace asio = boost::asio;
using asio::ip::tcp;

std::string packet(uint8_t id, size_t size) {
  std::string p{static_cast<char>(0xF7), static_cast<char>(id), 0, 0};
  p.resize(size, 'x');
  p[2] = static_cast<char>(size & 0xFF);
  p[3] = static_cast<char>(size >> 8);
  return p;
}

// A loopback server on plain blocking sockets with threads of its own (not the client library's
// I/O thread, which the bridge under test uses). `accepted` runs on the accepting thread for each
// connection and starts that connection's threads with `Spawn`.
class Server {
 public:
  using Socket = std::shared_ptr<tcp::socket>;

  explicit Server(std::function<void(Server&, Socket)> accepted)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, accepted = std::move(accepted)] {
      for (;;) {
        auto sock = Track(std::make_shared<tcp::socket>(ioc_));
        boost::system::error_code ec;
        acceptor_.accept(*sock, ec);
        if (ec || stopping_) return;
        sock->set_option(tcp::no_delay(true), ec);
        accepted(*this, sock);
      }
    });
  }
  ~Server() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    for (auto& s : socks_) s->shutdown(tcp::socket::shutdown_both, ec);
    for (auto& w : workers_) w.join();
  }

  // A socket to shut down when the server ends.
  Socket Track(Socket sock) {
    socks_.push_back(sock);
    return sock;
  }
  void Spawn(std::function<void()> fn) { workers_.emplace_back(std::move(fn)); }
  asio::io_context& Io() { return ioc_; }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  std::string Addr() const { return fmt::format("127.0.0.1:{}", Port()); }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<Socket> socks_;
  std::vector<std::thread> workers_;
};

// Copies `from` to `to` until either fails, then ends the write side of `to`.
void copyStream(tcp::socket& from, tcp::socket& to, size_t bufSize) {
  std::vector<char> buf(bufSize);
  boost::system::error_code ec;
  for (;;) {
    size_t n = from.read_some(asio::buffer(buf), ec);
    if (ec) break;
    asio::write(to, asio::buffer(buf.data(), n), ec);
    if (ec) break;
  }
  to.shutdown(tcp::socket::shutdown_send, ec);
}

// Echoes every connection; with `handshake`, it first reads a gateway hello and answers 0.
std::unique_ptr<Server> echoServer(bool handshake) {
  return std::make_unique<Server>([handshake](Server& server, Server::Socket sock) {
    server.Spawn([sock, handshake] {
      boost::system::error_code ec;
      if (handshake) {
        char head[7];
        asio::read(*sock, asio::buffer(head), ec);
        std::string rest((static_cast<uint8_t>(head[5]) << 8 | static_cast<uint8_t>(head[6])) + 1, '\0');
        asio::read(*sock, asio::buffer(rest), ec);
        std::string id(static_cast<uint8_t>(rest.back()), '\0');
        asio::read(*sock, asio::buffer(id), ec);
        asio::write(*sock, asio::buffer(std::string(1, '\0')), ec);
        if (ec) return;
      }
      copyStream(*sock, *sock, 65536);
    });
  });
}

// The cheapest relay a program can be: one thread per direction copying with blocking recv/send,
// no parsing. It shows what any user-space relay costs on this machine, so the bridge's own share
// is the distance between this line and the bridge's.
std::unique_ptr<Server> bareRelay(uint16_t target) {
  return std::make_unique<Server>([target](Server& server, Server::Socket in) {
    auto out = server.Track(std::make_shared<tcp::socket>(server.Io()));
    boost::system::error_code ec;
    out->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target), ec);
    if (ec) return;
    out->set_option(tcp::no_delay(true), ec);
    server.Spawn([in, out] { copyStream(*in, *out, 1 << 18); });
    server.Spawn([in, out] { copyStream(*out, *in, 1 << 18); });
  });
}

const size_t kSizes[] = {6, 40, 120, 512};  // keep-alives, actions, chat, slot tables

// One measured path: a plain blocking client socket to the echo server through a relay (or none).
struct Path {
  std::string name;
  asio::io_context ioc;
  tcp::socket sock{ioc};
  std::vector<double> rtt;  // microseconds
  std::vector<double> packetsMBps, bulkMBps;

  Path(std::string n, const std::string& addr) : name(std::move(n)) {
    auto hp = net::SplitHostPort(addr).value();
    sock.connect(tcp::endpoint(asio::ip::make_address(hp.first), hp.second));
    sock.set_option(tcp::no_delay(true));
  }

  bool pingPong(int count) {
    std::vector<char> buf(1024);
    boost::system::error_code ec;
    for (int i = 0; i < count; ++i) {
      auto p = packet(0x26, kSizes[i % 4]);
      auto t0 = steady_clock::now();
      asio::write(sock, asio::buffer(p), ec);
      if (!ec) asio::read(sock, asio::buffer(buf.data(), p.size()), ec);
      if (ec) return false;
      rtt.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
    }
    return true;
  }

  // Streams about `want` bytes to the echo server as whole rounds of `writes` (whole packets, so
  // the bridge has nothing left waiting) while a second thread reads the echo; returns MB/s.
  double stream(size_t want, std::span<const std::string> writes) {
    size_t round = 0;
    for (const auto& w : writes) round += w.size();
    const size_t rounds = std::max<size_t>(1, want / round), total = rounds * round;
    auto t0 = steady_clock::now();
    std::thread reader([&] {
      std::vector<char> in(65536);
      size_t got = 0;
      boost::system::error_code ec;
      while (got < total) {
        size_t n = sock.read_some(asio::buffer(in), ec);
        if (ec) break;
        got += n;
      }
    });
    boost::system::error_code ec;
    for (size_t r = 0; r < rounds && !ec; ++r) {
      for (const auto& w : writes) asio::write(sock, asio::buffer(w), ec);
    }
    reader.join();
    return static_cast<double>(total) / 1e6 / duration<double>(steady_clock::now() - t0).count();
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int roundTrips = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--round-trips") roundTrips = std::stoi(argv[i + 1]);
  }
  signal(SIGPIPE, SIG_IGN);
  auto echo = echoServer(false), gatewayEcho = echoServer(true);

  // socat in front of the plain echo server, on a free port (tried again when another took it).
  pid_t socat = -1;
  uint16_t socatPort = 0;
  for (int attempt = 0; attempt < 5 && socat < 0; ++attempt) {
    auto spare = net::Listen("127.0.0.1:0").value();
    socatPort = spare->Port();
    spare->Close();
    pid_t pid = fork();
    if (pid == 0) {
      auto listen = fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork,nodelay", socatPort);
      auto to = fmt::format("TCP:{},nodelay", echo->Addr());
      execlp("socat", "socat", "-lf", "/dev/null", listen.c_str(), to.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // it gave up
      if (net::Dial(Context::Background(), fmt::format("127.0.0.1:{}", socatPort), seconds(1))) {
        socat = pid;
        break;
      }
    }
    if (socat < 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  if (socat < 0) {
    std::fprintf(stderr, "relay: socat did not start (is it installed?)\n");
    return 1;
  }

  // The bridge in front of the handshaking echo server.
  struct Fixed : bridge::Source {
    std::string info;
    Result<bridge::Announce> Fetch(const Context&) override { return bridge::Announce{"bench", info, ""}; }
  };
  auto source = std::make_shared<Fixed>();
  {
    std::string p{static_cast<char>(0xF7), 0x30, 0, 0};
    p += "PX3W";
    w3gs::PutU32(p, 27);
    w3gs::PutU32(p, 1);
    w3gs::PutU32(p, 2);
    p += "bench";
    p += '\0';
    p += std::string(24, '\x01');
    w3gs::PutU16(p, 6112);
    p[2] = static_cast<char>(p.size());
    source->info = p;
  }
  auto lan = net::OpenUdp().value();
  bridge::Config cfg;
  cfg.Room = "bench";
  cfg.Token = "pass";
  cfg.Source = source;
  cfg.Gateway = gatewayEcho->Addr();
  cfg.Target = fmt::format("127.0.0.1:{}", lan->Port());
  logx::Options lo;
  lo.NoFile = true;
  lo.Writer = logx::Discard();
  cfg.Log = logx::NewWith("bench", lo).value();
  auto b = bridge::Bridge::New(cfg).value();
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread run([&, c = ctx] { (void)b->Run(c); });
  auto announced = lan->ReceiveFrom(Context::Background()).value();
  auto bridgePort = w3gs::ParseGameInfo(announced.data).value().Port;

  auto bare = bareRelay(echo->Port());
  std::vector<std::unique_ptr<Path>> paths;
  paths.push_back(std::make_unique<Path>("direct", echo->Addr()));
  paths.push_back(std::make_unique<Path>("socat", fmt::format("127.0.0.1:{}", socatPort)));
  paths.push_back(std::make_unique<Path>("bare", bare->Addr()));
  paths.push_back(std::make_unique<Path>("bridge", fmt::format("127.0.0.1:{}", bridgePort)));

  // The paths take turns in small blocks (in a rotating order), so a busy moment of the machine
  // falls on all of them alike instead of on whichever ran then.
  const int block = 500;
  for (int done = 0, round = 0; done < roundTrips; done += block, ++round) {
    for (size_t k = 0; k < paths.size(); ++k) {
      auto& p = paths[(k + static_cast<size_t>(round)) % paths.size()];
      if (!p->pingPong(std::min(block, roundTrips - done))) {
        std::fprintf(stderr, "relay: %s failed during the ping-pong\n", p->name.c_str());
        return 1;
      }
    }
  }
  // Streams of two shapes: the game's (one write per W3GS packet of the sizes above) and bulk
  // (64 packets of 1400 bytes per write, which only loads the copying). Three rounds each; the
  // median counts.
  std::vector<std::string> gameWrites, bulkWrites(1);
  for (size_t n : kSizes) gameWrites.push_back(packet(0x0C, n));
  while (bulkWrites[0].size() < 64 * 1400) bulkWrites[0] += packet(0x0C, 1400);
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < paths.size(); ++k) {
      auto& p = paths[(k + static_cast<size_t>(round)) % paths.size()];
      p->packetsMBps.push_back(p->stream(8u << 20, gameWrites));
      p->bulkMBps.push_back(p->stream(64u << 20, bulkWrites));
    }
  }
  for (auto& p : paths) p->sock.close();
  cancel();
  run.join();
  kill(socat, SIGTERM);
  waitpid(socat, nullptr, 0);

  std::printf("relay: %d round trips of 6-512 byte W3GS packets per path; times in microseconds\n", roundTrips);
  std::printf("%-8s %9s %9s %9s %9s %14s %12s\n", "path", "p50", "p99", "p99.9", "max", "game MB/s", "bulk MB/s");
  for (auto& p : paths) {
    std::printf("%-8s %9.1f %9.1f %9.1f %9.1f %14.1f %12.1f\n", p->name.c_str(), pct(p->rtt, 50), pct(p->rtt, 99),
                pct(p->rtt, 99.9), pct(p->rtt, 100), median(p->packetsMBps), median(p->bulkMBps));
  }
  auto& d = *paths[0];
  for (size_t k = 1; k < paths.size(); ++k) {
    auto& p = *paths[k];
    std::printf("%-8s added p50 %+6.1f p99 %+6.1f; throughput game %4.0f %%, bulk %4.0f %% of direct\n", p.name.c_str(),
                pct(p.rtt, 50) - pct(d.rtt, 50), pct(p.rtt, 99) - pct(d.rtt, 99),
                100.0 * median(p.packetsMBps) / median(d.packetsMBps), 100.0 * median(p.bulkMBps) / median(d.bulkMBps));
  }
  return 0;
}
