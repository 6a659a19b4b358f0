/*
 * Tests the blocking TCP and UDP layer over loopback. It covers address splitting, streaming both
 * ways with separate reader and writer threads, and Close from another thread ending pending
 * reads, writes and accepts. It also covers the direct system-call path and its hand-over with
 * asynchronous calls, and deadlines and cancels on read, dial and receive. connectedPair and
 * Unanswering build the fixtures, and each test checks error kinds with Is against ErrEOF,
 * ErrClosed, ErrDeadlineExceeded or ErrCanceled.
 */
#include "internal/net/net.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kyt::net {
namespace {

using namespace std::chrono_literals;

struct Pair {
  std::unique_ptr<Listener> listener;
  std::unique_ptr<Conn> client, server;
};

// Dial runs on its own thread because Accept blocks this one until the client connects; the join
// makes sure p.client is set before returning.
Pair connectedPair() {
  Pair p;
  p.listener = Listen("127.0.0.1:0").value();
  auto addr = p.listener->Addr();
  std::thread dialer([&] { p.client = Dial(Context::Background(), addr, 5s).value(); });
  p.server = p.listener->Accept(Context::Background()).value();
  dialer.join();
  return p;
}

// A listener whose accept queue is full, so that a further dial is never answered.
struct Unanswering {
  // Backlog 0 asks for the smallest accept queue. The constructor fills it with dials that
  // complete without any Accept, stopping at the first failure or after eight.
  std::unique_ptr<Listener> listener = Listen("127.0.0.1:0", 0).value();
  std::vector<std::unique_ptr<Conn>> queued;
  Unanswering() {
    for (int i = 0; i < 8; ++i) {
      auto c = Dial(Context::Background(), listener->Addr(), 300ms);
      if (!c) break;
      queued.push_back(std::move(*c));
    }
  }
};

// The cases show the rules: a bracketed IPv6 host loses its brackets, and an empty host or port 0
// is accepted. Unbracketed extra colons, a port above 65535, non-digits and an empty port all
// fail.
TEST(Net, SplitHostPort) {
  struct Case {
    std::string in, host;
    int port;  // -1: error
  } cases[] = {{"127.0.0.1:6112", "127.0.0.1", 6112}, {"[::1]:80", "::1", 80}, {"example.com:0", "example.com", 0},
               {":8080", "", 8080},  {"127.0.0.1", "", -1}, {"::1:80", "", -1}, {"h:65536", "", -1}, {"h:8x", "", -1},
               {"h:", "", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = SplitHostPort(c.in);
    if (c.port < 0) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->first, c.host);
    EXPECT_EQ(r->second, c.port);
  }
}

TEST(Net, StreamBothWaysAndEOF) {
  auto p = connectedPair();
  ASSERT_TRUE(p.client->SetNoDelay(true));
  // One thread writes while another reads the same connection, as a relay does.
  std::string big(1 << 20, 'x');
  // The writer thread and ReadFull on the server run at the same time; 1 MiB is large enough that
  // the write may have to wait for the read to drain it.
  std::thread writer([&] { EXPECT_TRUE(p.client->Write(Context::Background(), big)); });
  std::string got(big.size(), '\0');
  ASSERT_TRUE(p.server->ReadFull(Context::Background(), got));
  writer.join();
  EXPECT_EQ(got, big);

  ASSERT_TRUE(p.server->Write(Context::Background(), "pong"));
  char buf[16];
  std::string reply;
  while (reply.size() < 4) reply.append(buf, p.client->Read(Context::Background(), buf).value());
  EXPECT_EQ(reply, "pong");
  // The client's remote address matches the listener's formatted address exactly.
  EXPECT_EQ(p.client->RemoteAddr(), p.listener->Addr());

  p.server->Close();
  auto r = p.client->Read(Context::Background(), buf);
  // Closing the server side makes the client's next read return ErrEOF, not ErrClosed, since the
  // client's own connection is still open.
  EXPECT_TRUE(Is(r, ErrEOF));
}

TEST(Net, CloseFromAnotherThreadEndsPendingRead) {
  auto p = connectedPair();
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    p.server->Close();
  });
  char buf[8];
  auto r = p.server->Read(Context::Background(), buf);
  closer.join();
  // After Close, reads and writes both fail with ErrClosed, and a second Close does nothing.
  EXPECT_TRUE(Is(r, ErrClosed)) << ErrText(r);
  EXPECT_TRUE(Is(p.server->Write(Context::Background(), "x"), ErrClosed));
  p.server->Close();  // again: nothing happens

  std::thread listenerCloser([&] {
    std::this_thread::sleep_for(50ms);
    p.listener->Close();
  });
  auto a = p.listener->Accept(Context::Background());
  listenerCloser.join();
  EXPECT_TRUE(Is(a, ErrClosed));
}

// The relay's direct calls: a large write against a slow reader, the end of the stream, and Close
// from another thread waking a blocked read.
TEST(Net, DirectCallsStreamAndEndOnClose) {
  auto p = connectedPair();
  std::string big(4 << 20, 'x');
  // The first byte of every 4096-byte block holds its block index cut to a char, so a lost or
  // reordered chunk changes the content compared at the end.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
  std::thread writer([&] {
    EXPECT_TRUE(p.client->WriteDirect(big));
    // The asynchronous Write after WriteDirect hands the descriptor back to the I/O thread; "tail"
    // must still arrive right after the big block.
    EXPECT_TRUE(p.client->Write(Context::Background(), "tail"));  // mixes with the I/O thread's calls
    p.client->Close();
  });
  std::string got;
  std::vector<char> buf(65536);
  for (;;) {
    // Reads until the client's Close ends the stream with ErrEOF.
    auto n = p.server->ReadDirect(buf);
    if (!n) {
      EXPECT_TRUE(Is(n.error(), ErrEOF)) << n.error().Text();
      break;
    }
    got.append(buf.data(), *n);
  }
  writer.join();
  EXPECT_EQ(got, big + "tail");

  auto q = connectedPair();
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    q.server->Close();
  });
  // ReadDirect waits in the system call until Close from the other thread shuts the socket down,
  // which ends it with ErrClosed.
  auto n = q.server->ReadDirect(buf);
  closer.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(Is(n.error(), ErrClosed)) << n.error().Text();
  EXPECT_TRUE(Is(q.server->WriteDirect("x"), ErrClosed));
  // The peer sees the end of the stream.
  EXPECT_TRUE(Is(q.client->ReadDirect(buf), ErrEOF));
}

// The direct calls take the socket away from the I/O thread and an asynchronous call gives it back;
// switching either way (also after a cancelled read) loses nothing and leaves both kinds working.
TEST(Net, DirectAndAsynchronousCallsTakeTurns) {
  auto p = connectedPair();
  std::vector<char> buf(16);
  auto readDirect = [&] {
    auto n = p.server->ReadDirect(buf);
    return n ? std::string(buf.data(), *n) : "error: " + n.error().Text();
  };
  auto readAsync = [&] {
    auto n = p.server->Read(Context::Background(), buf);
    return n ? std::string(buf.data(), *n) : "error: " + n.error().Text();
  };
  ASSERT_TRUE(p.client->WriteDirect("a"));
  EXPECT_EQ(readAsync(), "a");
  ASSERT_TRUE(p.client->Write(Context::Background(), "b"));
  EXPECT_EQ(readDirect(), "b");
  {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30ms);
    // The read cut by its 30 ms deadline leaves a cancelled asynchronous operation behind; the
    // direct read that follows must still get "c".
    EXPECT_FALSE(p.server->Read(ctx, buf));  // nothing sent: ends at the deadline
  }
  ASSERT_TRUE(p.client->WriteDirect("c"));
  EXPECT_EQ(readDirect(), "c");
  // The server socket is detached at this point, so this goes through setsockopt on the
  // descriptor.
  ASSERT_TRUE(p.server->SetNoDelay(true));
  ASSERT_TRUE(p.server->WriteDirect("d"));
  ASSERT_TRUE(p.server->Write(Context::Background(), "e"));
  std::string got;
  // The two writes may arrive as one segment or as two, so the loop reads until both bytes are in.
  while (got.size() < 2) {
    auto n = p.client->ReadDirect(buf);
    ASSERT_TRUE(n);
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, "de");
  p.server->Close();
  EXPECT_TRUE(Is(p.client->ReadDirect(buf), ErrEOF));
}

TEST(Net, ReadDeadlineLeavesConnectionUsable) {
  auto p = connectedPair();
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
  char buf[8];
  auto r = p.server->Read(ctx, buf);
  EXPECT_TRUE(Is(r, ErrDeadlineExceeded)) << ErrText(r);
  // The late cancel of the first read must not hit the next one.
  ASSERT_TRUE(p.client->Write(Context::Background(), "ok"));
  // The pause lets any stale cancel from the timed-out read reach the I/O thread before the next
  // read starts.
  std::this_thread::sleep_for(20ms);
  auto again = p.server->Read(Context::Background(), buf);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(std::string(buf, *again), "ok");
}

TEST(Net, DialEndsAtDeadlineOrCancel) {
  Unanswering target;
  // At least one queued connection is needed before the accept queue can be taken as full.
  ASSERT_FALSE(target.queued.empty());

  auto start = std::chrono::steady_clock::now();
  auto r = Dial(Context::Background(), target.listener->Addr(), 200ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Text();
  // rfind at position 0 checks that the text starts with "dial tcp ADDR: ". The 10 s bound is
  // loose so that slow machines pass.
  EXPECT_EQ(r.error().Text().rfind("dial tcp " + target.listener->Addr() + ": ", 0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  // An hour-long timeout leaves the cancel as the only way out.
  auto c = Dial(ctx, target.listener->Addr(), 1h);
  canceller.join();
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrCanceled)) << c.error().Text();

  // Refused at once, and bad addresses.
  auto port = target.listener->Port();
  // Closing the listener and the queued connections frees the port, so a new dial is refused at
  // once instead of timing out. The 20 ms pause lets the close posted to the I/O thread run first.
  target.listener->Close();
  target.queued.clear();
  std::this_thread::sleep_for(20ms);
  auto refused = Dial(Context::Background(), "127.0.0.1:" + std::to_string(port), 5s);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(Is(refused.error(), ErrDeadlineExceeded));
  // An address without a port fails before any connect is tried.
  EXPECT_FALSE(Dial(Context::Background(), "127.0.0.1", 1s));
}

TEST(Net, UdpDatagrams) {
  auto a = OpenUdp().value();
  auto b = OpenUdp("127.0.0.1:0").value();
  std::string to = "127.0.0.1:" + std::to_string(b->Port());
  // The literal contains a zero byte, so the length 4 is passed explicitly to keep the bytes after
  // it.
  ASSERT_TRUE(a->SendTo(Context::Background(), std::string("\xf7\x30\x00\x01", 4), to));
  auto d = b->ReceiveFrom(Context::Background()).value();
  EXPECT_EQ(d.data, std::string("\xf7\x30\x00\x01", 4));
  // The sender is reported as "host:port" with the port that a was bound to.
  EXPECT_EQ(d.from, "127.0.0.1:" + std::to_string(a->Port()));

  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30ms);
  // With nothing sent, the receive ends at the 30 ms deadline; the next receive has no deadline,
  // so only Close from the other thread can end it.
  EXPECT_TRUE(Is(b->ReceiveFrom(ctx), ErrDeadlineExceeded));
  std::thread closer([&] {
    std::this_thread::sleep_for(30ms);
    b->Close();
  });
  EXPECT_TRUE(Is(b->ReceiveFrom(Context::Background()), ErrClosed));
  closer.join();
}

}  // namespace
}  // namespace kyt::net
