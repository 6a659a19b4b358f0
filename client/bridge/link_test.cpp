/*
 * Tests the relay pieces declared in link.hpp over in-memory connected pairs: pump's framing,
 * filtering and raw fallback, the gameConn watcher's ping answers and high-latency warnings,
 * frameStats' summary and dialGateway's retries. PumpRun feeds chunks from a thread and records
 * each write with its raw flag. Watched wraps a gameConn whose war3 side the test reads as the
 * game would. The watcher tests drive time and latency through `now` and `rtt`, so a reading
 * stands for a whole check period whatever the wall clock does.
 */
#include "client/bridge/link.hpp"

#include <gtest/gtest.h>

#include "client/bridge/packets.hpp"
#include "client/bridge/testing.hpp"

namespace kyt::bridge {
namespace {

using namespace std::chrono;
using namespace testing;

// Runs pump over a connection that the test feeds, collecting what it writes.
struct PumpRun {
  Pair pair = connectedPair();
  std::vector<std::pair<std::string, bool>> writes;
  int desyncs = 0;
  std::function<bool(std::string_view)> filter = [](std::string_view) { return true; };
  PumpResult run(const std::vector<std::string>& chunks) {
    // Closing `a` after the last chunk ends the source, which lets pump return so the feeder can
    // be joined.
    std::thread feeder([&] {
      for (const auto& c : chunks) {
        ASSERT_TRUE(pair.a->Write(Context::Background(), c));
        std::this_thread::sleep_for(milliseconds(30));  // separate reads
      }
      pair.a->Close();
    });
    // No observer; the write callback keeps every call in order and always succeeds, and each
    // desync callback bumps a counter.
    auto r = pump(
        *pair.b, {}, filter,
        [&](std::string_view b, bool raw) {
          writes.emplace_back(std::string(b), raw);
          return Ok();
        },
        [&] { desyncs++; });
    feeder.join();
    return r;
  }
};

TEST(Pump, PacketSplitOverThreeReadsGoesOnWhole) {
  auto p = packet(0x26, std::string(100, 'a'));
  PumpRun run;
  // The packet is 104 bytes (4 header + 100), split 3 + 50 + 51, so the header itself arrives in
  // pieces and pump must buffer until the whole length is in.
  auto r = run.run({p.substr(0, 3), p.substr(3, 50), p.substr(53)});
  EXPECT_FALSE(r.err);
  ASSERT_EQ(run.writes.size(), 1u);
  EXPECT_EQ(run.writes[0].first, p);
  EXPECT_EQ(r.n, static_cast<int64_t>(p.size()));
}

TEST(Pump, DroppedPacketIsNotWrittenOrCounted) {
  auto first = packet(0x28, "drop me"), second = packet(0x27, "keep");
  PumpRun run;
  // The filter drops by the id byte; `n` counts only bytes written, so it is the 8 bytes of
  // `second`.
  run.filter = [](std::string_view p) { return static_cast<uint8_t>(p[1]) != 0x28; };
  auto r = run.run({first + second});
  ASSERT_EQ(run.writes.size(), 1u);
  EXPECT_EQ(run.writes[0].first, second);
  EXPECT_EQ(r.n, static_cast<int64_t>(second.size()));
}

TEST(Pump, LostFramingSwitchesToRawBytes) {
  auto good = packet(0x27, "ok");
  PumpRun run;
  // The second chunk starts with 0x00 instead of a header, so framing is lost there; the good
  // packet after the junk is not recovered but goes out raw with it, and later chunks stay raw: n
  // = 6 + 11 + 8 = 25.
  auto r = run.run({good, std::string("\x00junk", 5) + good, "more raw"});
  EXPECT_EQ(run.desyncs, 1);
  ASSERT_EQ(run.writes.size(), 3u);
  EXPECT_EQ(run.writes[0], std::pair(good, false));
  EXPECT_EQ(run.writes[1], std::pair(std::string("\x00junk", 5) + good, true));
  EXPECT_EQ(run.writes[2], std::pair(std::string("more raw"), true));
  EXPECT_EQ(r.n, static_cast<int64_t>(good.size() * 2 + 5 + 8));
}

// A gameConn whose war3 side the test reads as the game would.
struct Watched {
  Pair war3 = connectedPair(), gw = connectedPair();
  Lines lines;
  int64_t ms = 0;
  // The rtt callback reads `ms`, so a test sets the latency by assigning it.
  gameConn gc{*war3.b, *gw.b, [this] { return ms; }, lines.Logger()};
  // The next packet the game receives, or nothing within `wait`.
  std::optional<std::string> received(milliseconds wait = milliseconds(300)) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), wait);
    char head[4];
    if (!war3.a->ReadFull(ctx, head)) return std::nullopt;
    // The length is little-endian in bytes 2 and 3 and includes the 4-byte header, so the body is
    // len - 4 bytes.
    size_t len = static_cast<uint8_t>(head[2]) | static_cast<uint8_t>(head[3]) << 8;
    std::string body(len - 4, '\0');
    if (!war3.a->ReadFull(ctx, body)) return std::nullopt;
    return std::string(head, 4) + body;
  }
};

TEST(Watcher, PingQueriesAreAnsweredInTheGame) {
  Watched w;
  w.ms = 35;
  EXPECT_TRUE(w.gc.seeUp(chatToHost("/ping")));  // nobody to address yet: on to the gateway
  EXPECT_FALSE(w.received(milliseconds(50)));

  EXPECT_TRUE(w.gc.seeDown(slotInfoJoin(2, 6)));
  // Spaces around the query and its case are ignored; returning false keeps it from the gateway,
  // and the answer goes to pid 2 in the lobby form.
  EXPECT_FALSE(w.gc.seeUp(chatToHost(" /PING ")));
  EXPECT_EQ(w.received(), chatFromHost(2, 6, false, "[平台] 你到服务器的延迟 35 ms"));
  // Only the exact word is a query; "/pingg" passes on as ordinary chat.
  EXPECT_TRUE(w.gc.seeUp(chatToHost("/pingg")));

  w.ms = 0;
  EXPECT_TRUE(w.gc.seeDown(packet(0x0B, "")));  // countdown: the in-game form from now on
  // "-ping" in the in-game chat form is a query too, and a latency of 0 gives the not-measured
  // text.
  EXPECT_FALSE(w.gc.seeUp(chatToHost("-ping", true)));
  auto line = w.received().value();
  EXPECT_EQ(line, chatFromHost(2, 6, true, "[平台] 延迟还没测到（客户端没连上服务器？）"));
  EXPECT_EQ(static_cast<uint8_t>(line[8]), 9);  // colour 6 + 3
  // Only answered queries are logged: the first "/ping" went on to the gateway, so two remain.
  EXPECT_EQ(w.lines.With("bridge.ping_query").size(), 2u);

  // Once the game's direction lost framing nothing is injected any more.
  {
    std::lock_guard lock(w.gc.wmu);
    // rawDown is set under wmu, the lock the header puts on every write to war3.
    w.gc.rawDown = true;
  }
  EXPECT_FALSE(w.gc.seeUp(chatToHost("/ping")));
  EXPECT_FALSE(w.received(milliseconds(50)));
}

TEST(Watcher, HighLatencyWarnings) {
  // 25 readings cross the 60-second warnAgain once, hence the second expected warning.
  std::vector<int64_t> longHigh(25, 250);  // 75 s of high readings, one every 3 s
  struct Case {
    std::string name;
    std::vector<int64_t> readings;
    bool loaded;
    int warnings;
  } cases[] = {
      {"two high readings warn once", {250, 250, 250}, true, 1},
      {"a low reading in between", {250, 150, 250}, true, 0},
      {"still in the lobby", {500, 500, 500}, false, 0},
      {"again a minute after the first", longHigh, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watched w;
    w.gc.every = milliseconds(1);
    w.gc.seeDown(slotInfoJoin(3, 1));
    // An upward 0x23 packet marks the game loaded; the lobby case leaves it out and expects no
    // warnings even at 500 ms.
    if (c.loaded) w.gc.seeUp(packet(0x23, ""));
    // Each reading stands for one check period of 3 s, however fast the test runs.
    // The last scripted reading ends the watch.
    auto [stop, cancel] = Context::WithCancel(Context::Background());
    size_t i = 0;
    SteadyTime t0{};
    // The call that takes the last reading cancels `stop`, so watch returns; the index is clamped,
    // so any later call repeats the last value.
    w.gc.rtt = [&, end = cancel] {
      if (i + 1 >= c.readings.size()) end();
      return c.readings[std::min(i++, c.readings.size() - 1)];
    };
    // The clock advances 3 s per reading taken, while `every` of 1 ms keeps the loop fast.
    w.gc.now = [&] { return t0 + seconds(3) * static_cast<int64_t>(i); };
    w.gc.watch(stop);
    // Exactly one rtt call per scripted reading, none after the stop.
    EXPECT_EQ(i, c.readings.size());
    EXPECT_EQ(static_cast<int>(w.lines.With("bridge.ping_high").size()), c.warnings);
  }
}

TEST(FrameStats, Summary) {
  frameStats none;
  EXPECT_EQ(none.summary(), "");
  frameStats lost;
  // A first byte of 0x00 is not a header, so nothing is counted and the summary is only "desync".
  lost.write(std::string("\x00\x01\x02\x03", 4));
  EXPECT_EQ(lost.summary(), "desync");
  frameStats s;
  auto ping = packet(0x01, "1234"), chat = packet(0x28, "x");
  std::string all = ping + chat + ping;
  // The cut at 5 bytes falls inside the first packet, so frameStats must keep the rest buffered
  // across writes.
  s.write(all.substr(0, 5));
  s.write(all.substr(5));
  // Four bytes without a header after the whole packets mark desync; frames still counts only the
  // three whole packets.
  s.write("\x05\x06\x07\x08");
  EXPECT_EQ(s.summary(), "0x01:2 0x28:1 desync");
  EXPECT_EQ(s.frames(), 3);
}

TEST(DialGateway, RetriesRefusalsAndBadTokens) {
  Lines lines;
  auto log = lines.Logger();
  auto ctx = Context::Background();
  // Accepts but never answers: every attempt ends at the time limit.
  auto silent = net::Listen("127.0.0.1:0").value();
  std::vector<std::unique_ptr<net::Conn>> held;
  // Exactly three connections are accepted and held open, one per attempt, so each dial ends at
  // its 100 ms limit rather than being refused.
  std::thread acceptor([&] {
    for (int i = 0; i < 3; ++i) {
      auto c = silent->Accept(Context::Background());
      if (c) held.push_back(std::move(*c));
    }
  });
  auto r = dialGateway(ctx, silent->Addr(), "tok", "0a1b2c3d", 3, milliseconds(100), log);
  acceptor.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Text();
  auto retries = lines.With("bridge.gateway_retry");
  ASSERT_EQ(retries.size(), 3u);
  EXPECT_NE(retries[2].find(R"("attempt":3,"of":3)"), std::string::npos);

  // A gateway answering status 2 ends the dial with that status after one hello instead of
  // retrying.
  Gateway closed([](const Gateway::Hello&) { return uint8_t{2}; }, {});
  auto refused = dialGateway(ctx, closed.Addr(), "tok", "0a1b2c3d", 3, seconds(2), log);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 2);
  EXPECT_EQ(closed.Hellos().size(), 1u);
  EXPECT_EQ(closed.Hellos()[0].connID, "0a1b2c3d");

  // The 1025-byte token is rejected before anything is sent, so the hello count stays at 1.
  auto tooLong = dialGateway(ctx, closed.Addr(), std::string(1025, 't'), "id", 3, seconds(2), log);
  EXPECT_EQ(ErrText(tooLong), "gw: field too long");
  EXPECT_EQ(closed.Hellos().size(), 1u);
}

}  // namespace
}  // namespace kyt::bridge
