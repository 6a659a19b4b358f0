// Relay overhead: W3GS-framed ping-pong through the bridge, beside socat and a direct connection to
// the same echo server, in one run. Reports added latency percentiles and streaming throughput.
//   bridge_relay_load [--round-trips N]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

// Echoes every connection with plain blocking sockets on threads of their own (not through the
// client library's I/O thread, which the bridge under test uses); with `handshake`, it first reads
// a gateway hello and answers 0.
class Echo {
 public:
  explicit Echo(bool handshake) : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, handshake] {
      for (;;) {
        auto sock = std::make_shared<tcp::socket>(ioc_);
        boost::system::error_code ec;
        acceptor_.accept(*sock, ec);
        if (ec || stopping_) return;
        sock->set_option(tcp::no_delay(true), ec);
        socks_.push_back(sock);
        workers_.emplace_back([sock, handshake] {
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
          std::vector<char> buf(65536);
          for (;;) {
            size_t n = sock->read_some(asio::buffer(buf), ec);
            if (ec) return;
            asio::write(*sock, asio::buffer(buf.data(), n), ec);
            if (ec) return;
          }
        });
      }
    });
  }
  ~Echo() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    for (auto& s : socks_) s->shutdown(tcp::socket::shutdown_both, ec);
    for (auto& w : workers_) w.join();
  }
  std::string Addr() const { return fmt::format("127.0.0.1:{}", acceptor_.local_endpoint().port()); }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::shared_ptr<tcp::socket>> socks_;
  std::vector<std::thread> workers_;
};

struct Result_ {
  std::vector<double> rtt;  // microseconds
  double mbps = 0;
};

// Ping-pong and streaming from a plain blocking client socket.
Result_ measure(const std::string& addr, int roundTrips) {
  Result_ r;
  asio::io_context ioc;
  tcp::socket c(ioc);
  auto hp = net::SplitHostPort(addr).value();
  boost::system::error_code ec;
  c.connect(tcp::endpoint(asio::ip::make_address(hp.first), hp.second), ec);
  if (ec) return r;
  c.set_option(tcp::no_delay(true), ec);
  const size_t sizes[] = {6, 40, 120, 512};  // keep-alives, actions, chat, slot tables
  std::vector<char> buf(1024);
  for (int i = 0; i < roundTrips; ++i) {
    auto p = packet(0x26, sizes[i % 4]);
    auto t0 = steady_clock::now();
    asio::write(c, asio::buffer(p), ec);
    if (!ec) asio::read(c, asio::buffer(buf.data(), p.size()), ec);
    if (ec) break;
    r.rtt.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
  }
  // Streaming: 64 MiB of 1400-byte packets echoed back.
  const size_t total = 64u << 20;
  auto big = packet(0x0C, 1400);
  std::string chunk;
  while (chunk.size() < 64 * 1400) chunk += big;
  auto t0 = steady_clock::now();
  std::thread reader([&] {
    std::vector<char> in(65536);
    size_t got = 0;
    boost::system::error_code rec;
    while (got < total) {
      size_t n = c.read_some(asio::buffer(in), rec);
      if (rec) break;
      got += n;
    }
  });
  for (size_t sent = 0; sent < total; sent += chunk.size()) {
    boost::system::error_code wec;
    asio::write(c, asio::buffer(chunk), wec);
    if (wec) break;
  }
  reader.join();
  r.mbps = static_cast<double>(total) / 1e6 / duration<double>(steady_clock::now() - t0).count();
  return r;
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
  Echo echo(false), gatewayEcho(true);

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
      auto to = fmt::format("TCP:{},nodelay", echo.Addr());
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
  cfg.Gateway = gatewayEcho.Addr();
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

  auto direct = measure(echo.Addr(), roundTrips);
  auto viaSocat = measure(fmt::format("127.0.0.1:{}", socatPort), roundTrips);
  auto viaBridge = measure(fmt::format("127.0.0.1:{}", bridgePort), roundTrips);
  cancel();
  run.join();
  kill(socat, SIGTERM);
  waitpid(socat, nullptr, 0);

  std::printf("relay: %d round trips of 6-512 byte W3GS packets; times in microseconds\n", roundTrips);
  std::printf("%-8s %9s %9s %9s %9s %12s\n", "path", "p50", "p99", "p99.9", "max", "MB/s");
  for (auto& [name, r] : {std::pair{"direct", &direct}, std::pair{"socat", &viaSocat}, std::pair{"bridge", &viaBridge}}) {
    std::printf("%-8s %9.1f %9.1f %9.1f %9.1f %12.1f\n", name, pct(r->rtt, 50), pct(r->rtt, 99), pct(r->rtt, 99.9),
                pct(r->rtt, 100), r->mbps);
  }
  std::printf("added over direct: socat p50 %+.1f p99 %+.1f; bridge p50 %+.1f p99 %+.1f; bridge throughput %.0f %% of direct\n",
              pct(viaSocat.rtt, 50) - pct(direct.rtt, 50), pct(viaSocat.rtt, 99) - pct(direct.rtt, 99),
              pct(viaBridge.rtt, 50) - pct(direct.rtt, 50), pct(viaBridge.rtt, 99) - pct(direct.rtt, 99),
              100.0 * viaBridge.mbps / direct.mbps);
  return 0;
}
