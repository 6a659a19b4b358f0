/*
 * Acts as a scripted game client. A UDP thread records announced games by name and the host
 * counters of withdrawn ones. Join dials the announced port, sends a join request, starts a TCP
 * reader thread and waits for packet 0x04. The reader frames packets and records counts, our id,
 * the roster, the in-game flag and chat lines, and it answers 0x01 with 0x46. All state sits under
 * mu_; every waiter blocks on cv_, and OnCancel wakes it when its context is cancelled.
 */
#include "devserver/fakegame/fakegame.hpp"

#include "client/bridge/packets.hpp"
#include "devserver/w3gs_host.hpp"

namespace kyt::devserver {

Result<std::unique_ptr<FakeGame>> FakeGame::Start(std::string playerName) {
  // Port 0 lets the system pick a free local port, which Port() reports.
  auto udp = TRY(net::OpenUdp("127.0.0.1:0"));
  auto g = std::unique_ptr<FakeGame>(new FakeGame(std::move(playerName), std::move(udp)));
  // The thread gets a raw pointer. This holds because the destructor joins the thread before the
  // object goes away.
  g->udpTask_ = std::thread([raw = g.get()] { raw->listen(); });
  return g;
}

FakeGame::FakeGame(std::string name, std::unique_ptr<net::UdpSocket> udp) : name_(std::move(name)), udp_(std::move(udp)) {}

FakeGame::~FakeGame() {
  // Closing the sockets makes the blocking receive and read fail, so both threads end and the
  // joins below return.
  udp_->Close();
  if (tcp_) tcp_->Close();
  if (udpTask_.joinable()) udpTask_.join();
  if (tcpTask_.joinable()) tcpTask_.join();
}

uint16_t FakeGame::Port() const { return udp_->Port(); }

void FakeGame::listen() {
  for (;;) {
    auto d = udp_->ReceiveFrom(Context::Background());
    if (!d) return;
    std::lock_guard lock(mu_);
    // A repeated announcement for the same name replaces the stored one.
    if (auto g = w3gs::ParseGameInfo(d->data)) {
      games_[g->GameName] = *g;
    } else if (d->data.size() == 8 && static_cast<uint8_t>(d->data[1]) == w3gs::kDecreateGame) {
      withdrawn_.push_back(w3gs::U32(d->data, 4));
    }
    cv_.notify_all();
  }
}

Result<w3gs::ParsedGameInfo> FakeGame::WaitGame(const Context& ctx, const std::string& gameName) {
  // Notifying under mu_ means a cancel cannot slip between the predicate check and the wait, so
  // the wake-up is not lost.
  OnCancel wake(ctx, [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return games_.count(gameName) || ctx.Done(); });
  // Reached only when the context ended first.
  if (!games_.count(gameName)) return Fail("fakegame: no game {}: {}", gameName, ctx.Err().error());
  return games_.at(gameName);
}

bool FakeGame::Withdrawn(uint32_t hostCounter) {
  std::lock_guard lock(mu_);
  return std::find(withdrawn_.begin(), withdrawn_.end(), hostCounter) != withdrawn_.end();
}

Status FakeGame::Join(const Context& ctx, const w3gs::ParsedGameInfo& game) {
  auto conn = TRY(net::Dial(ctx, fmt::format("127.0.0.1:{}", game.Port), std::chrono::seconds(5)));
  tcp_ = std::move(conn);
  TRY(tcp_->Write(ctx, w3::ReqJoin(game.HostCounter, game.EntryKey, name_)));
  // The reader starts after the request is sent. WaitPacket then relies on it to record 0x04.
  tcpTask_ = std::thread([this] { read(); });
  TRY(WaitPacket(ctx, 0x04));
  return Ok();
}

void FakeGame::read() {
  std::string pending;
  std::vector<char> buf(16384);
  for (;;) {
    auto n = tcp_->Read(Context::Background(), buf);
    if (!n) break;
    pending.append(buf.data(), *n);
    auto f = bridge::frames(pending);
    std::lock_guard lock(mu_);
    for (auto p : f.packets) {
      auto id = static_cast<uint8_t>(p[1]);
      // Each frame has a 4-byte header with the packet id in byte 1.
      auto body = p.substr(4);
      seen_[id]++;
      if (id == 0x04 && body.size() >= 2) {
        // The 0x04 body starts with a 16-bit length l, and our id follows those l bytes plus 2.
        // With l = 16, the id is at body[18], read only if the body is longer than 18.
        size_t l = w3gs::U16(body, 0);
        if (body.size() > l + 2) pid_ = static_cast<uint8_t>(body[2 + l]);
      } else if (id == 0x06 && body.size() > 4) {
        // Byte 4 of a 0x06 body is appended to the roster; repeats are not filtered.
        roster_.push_back(static_cast<uint8_t>(body[4]));
      } else if (id == 0x0A) {
        inGame_ = true;
      } else if (id == 0x0F) {
        auto text = bridge::chatText(body);
        if (!text.empty()) chat_.push_back(text);
      } else if (id == 0x01) {
        (void)tcp_->Write(Context::Background(), w3::Packet(0x46, body));
      }
    }
    // A framing error drops the whole buffer; otherwise the incomplete tail is kept for the next
    // read.
    pending = f.outOfStep ? "" : std::string(f.rest);
    cv_.notify_all();
  }
  // Once reading fails, closed_ lets WaitChat and WaitPacket give up instead of blocking.
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

uint8_t FakeGame::Pid() {
  std::lock_guard lock(mu_);
  return pid_;
}

Status FakeGame::Say(const std::string& text) {
  std::vector<uint8_t> to;
  uint8_t me;
  bool inGame;
  {
    std::lock_guard lock(mu_);
    for (auto p : roster_) {
      // Skips our own id and id 1. If no one else is left, the line goes to id 1 alone.
      if (p != pid_ && p != 1) to.push_back(p);
    }
    me = pid_;
    inGame = inGame_;
  }
  if (to.empty()) to.push_back(1);  // nobody else: the host
  return tcp_->Write(Context::Background(), w3::Chat(0x28, to, me, inGame, text));
}

Status FakeGame::Loaded() { return tcp_->Write(Context::Background(), w3::Packet(0x23, "")); }

Result<std::string> FakeGame::WaitChat(const Context& ctx, const std::string& part) {
  OnCancel wake(ctx, [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  std::string found;
  // Each wake-up rescans every line, so the earliest matching line wins, including lines that
  // arrived before the call.
  cv_.wait(lock, [&] {
    for (const auto& line : chat_) {
      if (line.find(part) != std::string::npos) {
        found = line;
        return true;
      }
    }
    return ctx.Done() || closed_;
  });
  // Cancellation or a closed connection without a match ends here.
  if (found.empty()) return Fail("fakegame: no chat line with \"{}\"", part);
  return found;
}

Status FakeGame::WaitPacket(const Context& ctx, uint8_t id) {
  OnCancel wake(ctx, [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return seen_.count(id) || ctx.Done() || closed_; });
  // A packet counts if it was seen at any time since Join, not only after this call.
  if (!seen_.count(id)) return Fail("fakegame: no packet 0x{:02X}", id);
  return Ok();
}

bool FakeGame::Closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace kyt::devserver
