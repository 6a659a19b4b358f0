/*
 * Runs the development server's relay gateway and a minimal simulated game host for each room.
 * Serve starts one task that accepts connections and another that announces every room in "lobby"
 * or "starting" state through Lobby::Announce, so Serve must be called before anything is handled.
 * Each connection goes through serve: a binary handshake with a room pass, then a status byte,
 * then W3GS framing, where the first packet must be the join request. After that the connection's
 * player is put in the room's shared Game, which holds pids, players and loading state under its
 * own mutex. Joining also starts the game's heartbeat task and, once the lobby reports the room in
 * game, a single countdown task. The destructor cancels scope_, closes the listener and live
 * connections, then waits for every task.
 */
#include "devserver/gateway.hpp"

#include <algorithm>
#include <set>

#include "client/bridge/packets.hpp"
#include "devserver/catalog.hpp"
#include "devserver/w3gs_host.hpp"
#include "internal/base/encoding.hpp"
#include "proto/gw/gw.hpp"
#include "proto/w3gs/w3gs.hpp"

namespace kyt::devserver {

using namespace std::chrono;

namespace {

// Concatenates the decimal digits of the id and ignores every other character, e.g. "R12" gives 12
// and an id with no digits gives 0; large values wrap modulo 2^32.
uint32_t roomNumber(const std::string& id) {
  uint32_t n = 0;
  for (char c : id) {
    if (c >= '0' && c <= '9') n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}
// Mixes the counter by a wrapping multiply and an XOR with a fixed constant, so the same room
// number always yields the same key across announcements.
uint32_t entryKey(uint32_t counter) { return 0x4B595400u ^ (counter * 2654435761u); }

}  // namespace

// One room's simulated host.
struct Gateway::Game {
  // One connected game client in a room. send holds wmu because the heartbeat task, the countdown
  // task and other players' serve loops all write to the same connection; write errors are
  // ignored.
  struct Player {
    int64_t user;
    uint8_t pid;
    std::string name;
    uint8_t team, colour;
    std::shared_ptr<net::Conn> conn;
    std::mutex wmu;
    void send(std::string_view bytes) {
      std::lock_guard lock(wmu);
      (void)conn->Write(Context::Background(), bytes);
    }
  };
  std::string roomID;
  std::mutex mu;
  // Keeps user to pid after a player leaves, so a reconnecting user gets the same pid back.
  std::map<int64_t, uint8_t> pids;  // stays across reconnections
  std::map<uint8_t, std::shared_ptr<Player>> players;
  // Pids that reported loading; the heartbeat only ticks when its size equals the number of
  // players.
  std::set<uint8_t> loaded;
  // Set at most once, so only the first connection that sees the room in game sends the countdown.
  bool started = false;
  // Cleared by the heartbeat task itself when the last player leaves, so a later join can start a
  // new one.
  bool beating = false;  // the heartbeat task runs

  // Builds slots in ascending pid order, because players is an ordered map.
  std::vector<w3::Slot> slots() {
    std::vector<w3::Slot> out;
    for (const auto& [pid, p] : players) out.push_back({pid, p->team, p->colour});
    return out;
  }
  std::vector<std::shared_ptr<Player>> all() {
    std::vector<std::shared_ptr<Player>> out;
    for (const auto& [pid, p] : players) out.push_back(p);
    return out;
  }
};

Gateway::Gateway(GatewayOptions options, std::unique_ptr<net::Listener> listener)
    : opt_(std::move(options)), listener_(std::move(listener)) {}

Result<std::unique_ptr<Gateway>> Gateway::Listen(GatewayOptions options) {
  auto l = TRY(net::Listen(options.listen));
  return std::unique_ptr<Gateway>(new Gateway(std::move(options), std::move(l)));
}

// Cancelling scope_ first ends the Sleep loops and every read bound to scope_. Closing the
// listener ends the accept loop, and closing connections unblocks the rest. Only after that can
// tasks_.Wait return.
Gateway::~Gateway() {
  scope_.second();
  listener_->Close();
  {
    std::lock_guard lock(mu_);
    for (auto& w : conns_) {
      if (auto c = w.lock()) c->Close();
    }
  }
  tasks_.Wait();
}

std::string Gateway::Addr() const { return listener_->Addr(); }

// lobby_ is set before any task starts, because both tasks and serve dereference it.
void Gateway::Serve(Lobby& lobby) {
  lobby_ = &lobby;
  tasks_.Go([this] {
    for (;;) {
      // Accept uses a background context, so this loop ends only when the destructor closes the
      // listener.
      auto c = listener_->Accept(Context::Background());
      if (!c) return;
      std::shared_ptr<net::Conn> conn = std::move(*c);
      {
        std::lock_guard lock(mu_);
        // Drops entries whose connection is already gone, so conns_ does not grow with every
        // closed connection.
        std::erase_if(conns_, [](auto& w) { return w.expired(); });
        conns_.push_back(conn);
      }
      tasks_.Go([this, conn] { serve(conn); });
    }
  });
  tasks_.Go([this, ctx = scope_.first] {
    // Announces at once, then every announceEvery, until scope_ is cancelled.
    do {
      for (const auto& room : lobby_->Rooms()) {
        if (room.State != "lobby" && room.State != "starting") continue;
        uint32_t n = roomNumber(room.ID);
        // Reports the current member count and MaxPlayers, and gives the gateway's own listener
        // port as the game port.
        auto info = w3::GameInfo(n, entryKey(n), room.GameName, "Tavro", static_cast<uint32_t>(room.Members.size()),
                                 static_cast<uint32_t>(room.MaxPlayers), listener_->Port());
        lobby_->Announce(room.ID, HexEncode(info), Addr());
      }
    } while (Sleep(ctx, opt_.announceEvery));
  });
}

// The beating flag is tested and set under game->mu, so concurrent joins start at most one
// heartbeat task per game.
void Gateway::startHeartbeat(const std::shared_ptr<Game>& game) {
  {
    std::lock_guard lock(game->mu);
    if (game->beating) return;
    game->beating = true;
  }
  // Pings every 5 s, and once everybody loaded, an empty action tick every 100 ms: without them a
  // real game client gives up on its host.
  tasks_.Go([this, game] {
    auto start = steady_clock::now();
    // Starting five seconds in the past makes the first 100 ms iteration send a ping at once.
    auto lastPing = start - seconds(5);
    while (Sleep(scope_.first, milliseconds(100))) {
      std::vector<std::shared_ptr<Game::Player>> everyone;
      bool ticking;
      {
        std::lock_guard lock(game->mu);
        if (game->players.empty()) {
          game->beating = false;
          return;
        }
        everyone = game->all();
        // Action ticks begin only after the countdown started and every present player reported
        // loading.
        ticking = game->started && game->loaded.size() == game->players.size();
      }
      auto now = steady_clock::now();
      std::string out;
      if (now - lastPing >= seconds(5)) {
        std::string tick;
        // The ping body is the milliseconds since this task started, truncated to 32 bits.
        w3gs::PutU32(tick, static_cast<uint32_t>(duration_cast<milliseconds>(now - start).count()));
        out += w3::Packet(0x01, tick);
        lastPing = now;
      }
      if (ticking) out += w3::Packet(0x0C, std::string("\x64\x00", 2));
      if (out.empty()) continue;
      // Sends outside game->mu, so a slow socket does not hold up joins or chat.
      for (auto& p : everyone) p->send(out);
    }
  });
}

std::shared_ptr<Gateway::Game> Gateway::gameFor(const std::string& roomID) {
  std::lock_guard lock(mu_);
  auto& g = games_[roomID];
  if (!g) {
    g = std::make_shared<Game>();
    g->roomID = roomID;
  }
  return g;
}

// The header is read under a 10 s timeout. Bytes 5 and 6 give the pass length big-endian, e.g.
// 0x00 0x20 is 32, and it must be 1 to 1024. It is followed by a one-byte id length of at most 32
// and the id itself.
void Gateway::serve(const std::shared_ptr<net::Conn>& conn) {
  // The handshake: "KYTB", version 1, the room pass and a connection id.
  auto [hs, stopHs] = Context::WithTimeout(scope_.first, seconds(10));
  char head[7];
  if (!conn->ReadFull(hs, head) || std::string_view(head, 4) != "KYTB" || head[4] != 1) return conn->Close();
  size_t t = static_cast<uint8_t>(head[5]) << 8 | static_cast<uint8_t>(head[6]);
  if (t == 0 || t > 1024) return conn->Close();
  std::string token(t, '\0'), idLen(1, '\0');
  if (!conn->ReadFull(hs, token) || !conn->ReadFull(hs, idLen) || static_cast<uint8_t>(idLen[0]) > 32) {
    return conn->Close();
  }
  std::string connID(static_cast<uint8_t>(idLen[0]), '\0');
  if (!conn->ReadFull(hs, connID)) return conn->Close();
  // Ends the handshake timeout; later reads are bounded only by scope_.
  stopHs();

  auto holder = lobby_->PassHolder(token);
  auto room = holder ? lobby_->Room(holder->first) : std::nullopt;
  // An unknown pass gives StatusBadToken, and a vanished room or one not in lobby or starting
  // gives StatusRoomClosed. The status byte is written either way, then the connection closes
  // unless it is StatusOK.
  uint8_t status = !holder ? gw::StatusBadToken
                   : (!room || (room->State != "lobby" && room->State != "starting")) ? gw::StatusRoomClosed
                                                                                      : gw::StatusOK;
  auto log = logx::With(opt_.log, holder ? holder->first : "", "", connID);
  log.Info("devserver.gateway_hello", {{"status", gw::String(status)}});
  if (!conn->Write(scope_.first, std::string(1, static_cast<char>(status))) || status != gw::StatusOK) {
    return conn->Close();
  }
  auto member = room->Member(holder->second);
  if (!member) return conn->Close();
  auto game = gameFor(room->ID);

  // The game's first packet must be its join request.
  std::string pending;
  std::vector<char> buf(16384);
  // Appends reads to pending, splits them into whole packets with bridge::frames and keeps the
  // remainder for the next call. It returns nullopt on a read failure or when framing is out of
  // step, and otherwise loops until at least one packet is complete.
  auto nextPackets = [&]() -> std::optional<std::vector<std::string>> {
    for (;;) {
      auto n = conn->Read(scope_.first, buf);
      if (!n) return std::nullopt;
      pending.append(buf.data(), *n);
      auto f = bridge::frames(pending);
      if (f.outOfStep) return std::nullopt;
      std::vector<std::string> out(f.packets.begin(), f.packets.end());
      pending = std::string(f.rest);
      if (!out.empty()) return out;
    }
  };
  auto first = nextPackets();
  // Byte 1 of a packet is its id, the same offset the chat loop reads, and the body starts at byte
  // 4.
  if (!first || static_cast<uint8_t>((*first)[0][1]) != 0x1E) return conn->Close();

  auto player = std::make_shared<Game::Player>();
  player->user = member->ID;
  player->name = member->Name;
  // Lobby team 0 maps to slot team 12; any other lobby team k maps to k-1, e.g. team 2 becomes 1.
  player->team = member->Team == 0 ? 12 : static_cast<uint8_t>(member->Team - 1);
  auto colours = Colors();
  auto ci = std::find(colours.begin(), colours.end(), member->Color);
  // The colour's index in Colors(), or 0 when the member's colour is not listed.
  player->colour = static_cast<uint8_t>(ci == colours.end() ? 0 : ci - colours.begin());
  player->conn = conn;
  std::vector<std::shared_ptr<Game::Player>> others;
  std::vector<w3::Slot> slots;
  {
    std::lock_guard lock(game->mu);
    auto& pid = game->pids[member->ID];
    // A new user gets the map size plus one after insertion, so the first gets pid 2 and the
    // second pid 3. Pid 1 is the simulated host "Tavro".
    if (pid == 0) pid = static_cast<uint8_t>(2 + game->pids.size() - 1);
    player->pid = pid;
    others = game->all();
    game->players[pid] = player;
    slots = game->slots();
  }
  // The joiner learns the slots, the host and every other player; each other player learns the
  // joiner and the refreshed slot list.
  player->send(w3::SlotInfoJoin(slots, player->pid) + w3::PlayerInfo(1, "Tavro"));
  for (const auto& o : others) {
    player->send(w3::PlayerInfo(o->pid, o->name));
    o->send(w3::PlayerInfo(player->pid, player->name) + w3::SlotInfo(slots));
  }
  startHeartbeat(game);
  // Arrive can move the room to in_game once every member has connected; the check right after
  // decides whether to count down.
  lobby_->Arrive(room->ID, member->ID);
  if (auto now = lobby_->Room(room->ID); now && now->State == "in_game") {
    bool start;
    {
      std::lock_guard lock(game->mu);
      start = !game->started;
      game->started = true;
    }
    if (start) {
      // The player list is taken before 0x0A, so players arriving during the countdown get neither
      // packet. If the gateway is shutting down, 0x0B is skipped.
      tasks_.Go([this, game] {
        std::vector<std::shared_ptr<Game::Player>> everyone;
        {
          std::lock_guard lock(game->mu);
          everyone = game->all();
        }
        for (auto& p : everyone) p->send(w3::Packet(0x0A, ""));
        if (!Sleep(scope_.first, opt_.countdown)) return;
        for (auto& p : everyone) p->send(w3::Packet(0x0B, ""));
      });
    }
  }

  // Chat goes to the players it names; loading is told to everybody.
  for (;;) {
    auto packets = nextPackets();
    if (!packets) break;
    bool leave = false;
    for (const auto& p : *packets) {
      auto id = static_cast<uint8_t>(p[1]);
      std::string_view body = std::string_view(p).substr(4);
      // The first body byte is a recipient count n, followed by n pids; the body must hold at
      // least n+3 bytes, e.g. n=2 needs 5. Each listed pid still present receives the whole body
      // as packet 0x0F.
      if (id == 0x28 && !body.empty() && body.size() >= static_cast<uint8_t>(body[0]) + 3u) {
        std::vector<std::shared_ptr<Game::Player>> to;
        {
          std::lock_guard lock(game->mu);
          for (size_t i = 0; i < static_cast<uint8_t>(body[0]); ++i) {
            auto it = game->players.find(static_cast<uint8_t>(body[1 + i]));
            if (it != game->players.end()) to.push_back(it->second);
          }
        }
        for (auto& r : to) r->send(w3::Packet(0x0F, body));
      } else if (id == 0x23) {
        std::vector<std::shared_ptr<Game::Player>> everyone;
        {
          std::lock_guard lock(game->mu);
          // Marks this pid loaded and tells every player, the sender included, with 0x08 carrying
          // the pid.
          game->loaded.insert(player->pid);
          everyone = game->all();
        }
        for (auto& r : everyone) r->send(w3::Packet(0x08, std::string(1, static_cast<char>(player->pid))));
      } else if (id == 0x21) {
        player->send(w3::Packet(0x1B, ""));
        leave = true;
      }
    }
    if (leave) break;
  }
  std::vector<std::shared_ptr<Game::Player>> rest;
  {
    std::lock_guard lock(game->mu);
    // Unlike pids, players and loaded lose the entry, so an empty players map stops the heartbeat.
    game->players.erase(player->pid);
    game->loaded.erase(player->pid);
    rest = game->all();
  }
  // The 0x07 body is the leaving pid followed by the 32-bit value 1.
  std::string left{static_cast<char>(player->pid)};
  w3gs::PutU32(left, 1);
  for (auto& r : rest) r->send(w3::Packet(0x07, left));
  conn->Close();
}

}  // namespace kyt::devserver
