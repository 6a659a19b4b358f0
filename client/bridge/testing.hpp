/*
 * Builds fixtures for bridge tests over loopback TCP: a pair of connected sockets, raw W3GS
 * packets with their length field filled in, and a Gateway that accepts connections, parses each
 * handshake, records it and replies with a status byte. The packet builders share one framing:
 * 0xF7, an id byte and a two-byte little-endian length that counts the whole packet, patched in
 * after the body is appended. Gateway runs its accept loop and one task per connection in a
 * TaskGroup, and its destructor closes the listener and every accepted connection before waiting
 * for those tasks.
 */
#pragma once
// Test helpers of the bridge: connected TCP pairs, a log kept in memory, W3GS packets and a
// scriptable relay gateway.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/task_group.hpp"
#include "internal/logx/testing.hpp"
#include "internal/net/net.hpp"
#include "proto/w3gs/w3gs.hpp"

namespace kyt::bridge::testing {

struct Pair {
  std::unique_ptr<net::Conn> a, b;
};

// Accepts on a second thread while this one dials, since the two calls must overlap. The join
// before returning is needed because that thread writes into `p` by reference. Port 0 lets the
// system pick a free port, which Addr() reports.
inline Pair connectedPair() {
  auto l = net::Listen("127.0.0.1:0").value();
  Pair p;
  std::thread t([&] { p.b = l->Accept(Context::Background()).value(); });
  p.a = net::Dial(Context::Background(), l->Addr(), std::chrono::seconds(5)).value();
  t.join();
  return p;
}

// The length covers header and body: a 3-byte body gives size 7, so bytes 2 and 3 become 7 and 0.
// Callers keep the total under 65536, since only two bytes hold it.
inline std::string packet(uint8_t id, const std::string& body) {
  std::string p{static_cast<char>(0xF7), static_cast<char>(id), 0, 0};
  p += body;
  p[2] = static_cast<char>(p.size() & 0xFF);
  p[3] = static_cast<char>(p.size() >> 8);
  return p;
}

// SLOTINFOJOIN giving the joiner `pid`, whose slot has `colour`.
inline std::string slotInfoJoin(uint8_t pid, uint8_t colour) {
  // The block is a leading byte 2, then two nine-byte slot records, then six zero bytes. Only the
  // second record varies, taking `pid` and `colour`. The body is the block's 16-bit length, the
  // block, `pid`, and 16 zero bytes.
  std::string block{2};
  block += std::string{1, 100, 2, 0, 0, 0, 0x60, 1, 100};
  block += std::string{static_cast<char>(pid), 100, 2, 0, 1, static_cast<char>(colour), 0x60, 1, 100};
  block += std::string(6, '\0');
  std::string body;
  w3gs::PutU16(body, static_cast<uint16_t>(block.size()));
  body += block;
  body += static_cast<char>(pid);
  body += std::string(16, '\0');
  return packet(0x04, body);
}

inline std::string chatToHost(const std::string& text, bool inGame = false) {
  std::string body{1, 1, 2, static_cast<char>(inGame ? 0x20 : 0x10)};
  if (inGame) body += std::string(4, '\0');
  body += text;
  body += '\0';
  return packet(0x28, body);
}

// Frames the packet by hand rather than through packet(), with the same length patch at the end.
inline std::string gameInfo(const std::string& name, uint32_t counter, uint16_t port = 6112) {
  std::string p{static_cast<char>(0xF7), 0x30, 0, 0};
  p += "PX3W";
  w3gs::PutU32(p, 27);
  w3gs::PutU32(p, counter);
  w3gs::PutU32(p, 0x1234);
  p += name;
  p += '\0';
  p += std::string(24, '\x01');
  w3gs::PutU16(p, port);
  p[2] = static_cast<char>(p.size() & 0xFF);
  p[3] = static_cast<char>(p.size() >> 8);
  return p;
}

using Lines = logx::testing::MemoryLog;

// A relay gateway on loopback: reads each handshake, answers with the status `answer` gives for
// its token, and then hands the connection to `relay`.
class Gateway {
 public:
  struct Hello {
    std::string token, connID;
  };
  Gateway(std::function<uint8_t(const Hello&)> answer, std::function<void(net::Conn&)> relay)
      : listener_(net::Listen("127.0.0.1:0").value()) {
    tasks_.Go([this, answer, relay] {
      for (;;) {
        auto c = listener_->Accept(Context::Background());
        if (!c) return;
        // Held by shared_ptr because both conns_ and the per-connection task keep it. The
        // destructor needs its copy to close a connection that a task is still blocked reading.
        std::shared_ptr<net::Conn> conn = std::move(*c);
        {
          std::lock_guard lock(mu_);
          conns_.push_back(conn);
        }
        tasks_.Go([this, conn, answer, relay] {
          char head[7];
          if (!conn->ReadFull(Context::Background(), head)) return;
          // The handshake as read here is 7 header bytes, the last two giving the token length
          // big-endian (0x01,0x02 → 258 bytes), then the token, one byte of id length, and the id.
          // Any short read drops the connection without an answer.
          size_t t = static_cast<uint8_t>(head[5]) << 8 | static_cast<uint8_t>(head[6]);
          std::string token(t, '\0'), idLen(1, '\0');
          if (!conn->ReadFull(Context::Background(), token) || !conn->ReadFull(Context::Background(), idLen)) return;
          std::string id(static_cast<uint8_t>(idLen[0]), '\0');
          if (!conn->ReadFull(Context::Background(), id)) return;
          Hello h{token, id};
          {
            std::lock_guard lock(mu_);
            hellos_.push_back(h);
          }
          char status = static_cast<char>(answer(h));
          if (!conn->Write(Context::Background(), std::string(1, status))) return;
          // Only status 0 hands the connection to `relay`; in every case it is closed after that.
          if (status == 0 && relay) relay(*conn);
          conn->Close();
        });
      }
    });
  }
  // Closing the listener ends the accept loop, and closing each connection unblocks the reads in
  // its task, so Wait can return.
  ~Gateway() {
    listener_->Close();
    {
      std::lock_guard lock(mu_);
      for (auto& c : conns_) c->Close();
    }
    tasks_.Wait();
  }
  std::string Addr() const { return listener_->Addr(); }
  std::vector<Hello> Hellos() {
    std::lock_guard lock(mu_);
    return hellos_;
  }

 private:
  std::unique_ptr<net::Listener> listener_;
  std::mutex mu_;
  std::vector<std::shared_ptr<net::Conn>> conns_;
  std::vector<Hello> hellos_;
  TaskGroup tasks_;
};

}  // namespace kyt::bridge::testing
