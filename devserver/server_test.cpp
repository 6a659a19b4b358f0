/*
 * Exercises a running Server end to end: accounts, sessions and lobby calls go through
 * api::Client, and realtime traffic goes through Peer, a bare WebSocket client that queues every
 * message it receives. SetUp starts a fresh in-memory server whose lobby clock is a FakeClock, so
 * tests move time forward with Advance instead of sleeping, for session expiry, login throttling
 * and the start window. Tests wait for realtime messages by type with Peer::Next, which has a
 * timeout, so a missing message fails the test instead of hanging it. The restart test replaces
 * the server with one backed by a database file and starts it twice.
 */
#include "devserver/server.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "client/api/client.hpp"
#include "client/api/requests.hpp"
#include "internal/base/path.hpp"
#include "internal/logx/logx.hpp"
#include "internal/net/http.hpp"

namespace kyt::devserver {
namespace {

using namespace std::chrono;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using realtime::Msg;

// A bare realtime peer: the handshake with a token, then every message it receives, in order.
// After the handshake all its socket work happens on its own I/O thread.
class Peer {
 public:
  // Connects; on a refused handshake, the HTTP status of the refusal.
  static std::variant<std::unique_ptr<Peer>, int> Connect(const std::string& base, const std::string& token) {
    // Built with new because the constructor is private, so std::make_unique cannot reach it.
    auto p = std::unique_ptr<Peer>(new Peer);
    auto url = net::http::ParseUrl(base).value();
    asio::ip::tcp::resolver resolver(p->ioc_);
    boost::system::error_code ec;
    asio::connect(p->ws_.next_layer(), resolver.resolve(url.host, std::to_string(url.port)), ec);
    // A failed TCP connect returns 0, which no HTTP refusal uses, so callers can tell it from a
    // status such as 401.
    if (ec) return 0;
    // The decorator adds the token as a Bearer header to the upgrade request, which is where the
    // server authenticates the socket.
    p->ws_.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
      req.set(boost::beast::http::field::authorization, "Bearer " + token);
    }));
    websocket::response_type res;
    p->ws_.handshake(res, url.host, "/api/ws", ec);
    // On a refused upgrade, res holds the server's reply, so its status (for example 401 for a
    // bogus or expired token) is returned.
    if (ec) return static_cast<int>(res.result_int());
    // The first read is queued before ioc_.run starts, so run has pending work and does not return
    // at once; each completed read queues the next.
    p->read();
    // The handshake ran on the caller's thread; from here on only io_ runs ioc_. The raw pointer
    // is valid because the destructor joins io_ before members go away.
    p->io_ = std::thread([raw = p.get()] { raw->ioc_.run(); });
    return p;
  }
  ~Peer() {
    // The close is posted so the socket is touched only on the I/O thread; it makes the pending
    // read fail, that handler sets closed_ and stops reading, run returns and the join below
    // completes.
    asio::post(ioc_, [this] {
      boost::system::error_code ignored;
      ws_.next_layer().close(ignored);
    });
    if (io_.joinable()) io_.join();
  }

  // The next message of `type`, skipping others; nothing after `wait`.
  std::optional<Msg> Next(const std::string& type, milliseconds wait = milliseconds(5000)) {
    std::unique_lock lock(mu_);
    auto until = steady_clock::now() + wait;
    // Messages of other types are popped and dropped, so a later Next cannot see them; for
    // example, with [stats, presence] queued, Next("presence") discards stats.
    for (;;) {
      while (!got_.empty()) {
        auto m = std::move(got_.front());
        got_.pop_front();
        if (m.Type == type) return m;
      }
      // Returns nothing once the queue is drained and the socket has closed, or when the single
      // deadline set above passes.
      if (closed_ || !cv_.wait_until(lock, until, [&] { return !got_.empty() || closed_; })) return std::nullopt;
    }
  }
  // Sends one message and waits until it is written (or failed).
  void Send(std::string text, bool binary = false) {
    // text and done live on this stack frame; waiting on the future keeps them alive until the
    // write handler has run.
    std::promise<void> done;
    asio::post(ioc_, [&] {
      ws_.binary(binary);
      // The handler ignores the error code, so Send returns after a failed write as well.
      ws_.async_write(asio::buffer(text), [&](boost::system::error_code, size_t) { done.set_value(); });
    });
    done.get_future().wait();
  }
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  Peer() = default;
  void read() {
    // Runs on the I/O thread; got_, closed_ and cv_ are shared with Next and Closed, hence the
    // lock.
    ws_.async_read(buf_, [this](boost::system::error_code ec, size_t) {
      std::lock_guard lock(mu_);
      if (ec) {
        // No further read is queued after an error, which lets ioc_.run run out of work.
        closed_ = true;
        cv_.notify_all();
        return;
      }
      got_.push_back(json::Decode<Msg>(boost::beast::buffers_to_string(buf_.data())).value());
      // The buffer is emptied so the next frame is not decoded together with this one's bytes.
      buf_.consume(buf_.size());
      cv_.notify_all();
      read();
    });
  }

  asio::io_context ioc_;
  websocket::stream<asio::ip::tcp::socket> ws_{ioc_};
  boost::beast::flat_buffer buf_;
  std::thread io_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Msg> got_;
  bool closed_ = false;
};

// Reduces an error to the server's code string, or to a marked text when no server error came back
// (for example on a transport failure), so a failed EXPECT_EQ shows the cause.
std::string code(const kyt::Error& e) {
  const api::Error* a = api::ServerError(e);
  return a ? a->Code : "(no server error: " + e.Text() + ")";
}
template <class T>
std::string code(const Result<T>& r) {
  return r ? "ok" : code(r.error());
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(":memory:"); }

  // Session life of 24 hours and a start window of 60 seconds match the 25-hour and 61-second
  // advances made by the tests below.
  void start(const std::string& db) {
    ServerOptions o;
    o.db = db;
    o.hash = {10, 8, 1};
    o.lobby.now = clock_.AsClock();
    o.lobby.startWindow = seconds(60);
    o.sessionLife = hours(24);
    server_ = Server::Start(o).value();
    api_.Base = server_->Base();
  }

  // Registers and logs in; the token.
  std::string user(const std::string& name, int64_t* id = nullptr) {
    auto ctx = Context::Background();
    api_.Register(ctx, name, "password1").value();
    auto s = api_.Login(ctx, name, "password1").value();
    if (id) *id = s.User.ID;
    return s.Token;
  }

  // Expects a successful handshake and consumes the server's hello message, so callers start with
  // only what follows it.
  std::unique_ptr<Peer> peer(const std::string& token) {
    auto p = Peer::Connect(server_->Base(), token);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Peer>>(p));
    auto out = std::move(std::get<std::unique_ptr<Peer>>(p));
    EXPECT_TRUE(out->Next("hello"));
    return out;
  }

  // The fake clock starts at the real current time and moves only through Advance.
  FakeClock clock_{Now()};
  std::unique_ptr<Server> server_;
  api::Client api_;
  const Context ctx_ = Context::Background();
};

TEST_F(ServerTest, AccountsAndSessions) {
  EXPECT_EQ(code(api_.Register(ctx_, "x", "password1")), "bad_name");
  EXPECT_EQ(code(api_.Register(ctx_, "新玩家", "short")), "bad_password");
  // Names compare case-insensitively: "新玩家aB" collides with "新玩家Ab", and a login as "新玩家ab"
  // returns the stored spelling.
  EXPECT_EQ(code(api_.Register(ctx_, "新玩家Ab", "password1")), "ok");
  EXPECT_EQ(code(api_.Register(ctx_, "新玩家aB", "password2")), "name_taken");
  EXPECT_EQ(code(api_.Login(ctx_, "新玩家AB", "wrong-pass")), "bad_credentials");
  EXPECT_EQ(code(api_.Login(ctx_, "nobody", "password1")), "bad_credentials");
  auto s = api_.Login(ctx_, "新玩家ab", "password1").value();
  EXPECT_EQ(s.User.Name, "新玩家Ab");
  // With a 24-hour session life, expiry lies more than 23 hours after the fake now.
  EXPECT_GT(s.ExpiresAt, clock_.Now() + hours(23));

  api::User me;
  ASSERT_TRUE(api_.Do<std::nullptr_t>(ctx_, "GET", "/api/me", s.Token, nullptr, &me));
  EXPECT_EQ(me.ID, s.User.ID);
  EXPECT_EQ(code(api_.Do(ctx_, "GET", "/api/me", "not-a-token")), "unauthorized");
  EXPECT_EQ(code(api_.Do(ctx_, "GET", "/api/me", "")), "unauthorized");

  // Expired sessions are refused, also at the realtime handshake; logout ends a session.
  auto other = api_.Login(ctx_, "新玩家ab", "password1").value();
  // 25 hours passes the 24-hour life, so the token is reported as expired over HTTP and refused
  // with 401 at the WebSocket upgrade.
  clock_.Advance(hours(25));
  EXPECT_EQ(code(api_.Do(ctx_, "GET", "/api/me", s.Token)), "session_expired");
  EXPECT_EQ(std::get<int>(Peer::Connect(server_->Base(), s.Token)), 401);
  auto fresh = api_.Login(ctx_, "新玩家ab", "password1").value();
  // After logout the token reads as unauthorized, not as expired.
  EXPECT_TRUE(api_.Do(ctx_, "DELETE", "/api/sessions/current", fresh.Token));
  EXPECT_EQ(code(api_.Do(ctx_, "GET", "/api/me", fresh.Token)), "unauthorized");
  (void)other;
}

TEST_F(ServerTest, PasswordGuessingIsSlowedDown) {
  user("target");
  // After five wrong passwords the account is throttled: even the right password gets 429 with
  // Retry-After of 59 or 60 seconds, even under another letter case.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(code(api_.Login(ctx_, "target", "wrong-pass")), "bad_credentials");
  auto r = api_.Login(ctx_, "TARGET", "password1");  // even the right password waits now
  ASSERT_FALSE(r);
  const api::Error* e = api::ServerError(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, "rate_limited");
  EXPECT_EQ(e->Status, 429);
  EXPECT_GE(e->RetryAfter, 59);
  EXPECT_LE(e->RetryAfter, 60);
  // 61 seconds passes the Retry-After, so the correct login succeeds again.
  clock_.Advance(seconds(61));
  EXPECT_EQ(code(api_.Login(ctx_, "target", "password1")), "ok");
}

TEST_F(ServerTest, RealtimeLobbyAndKick) {
  int64_t aliceID, bobID;
  auto alice = user("alice", &aliceID), bob = user("bob", &bobID);
  EXPECT_EQ(std::get<int>(Peer::Connect(server_->Base(), "bogus")), 401);
  auto a = peer(alice);
  auto b = peer(bob);
  // Alice's socket hears Bob come online when his Peer connects, and the online count then reads
  // 2.
  auto presence = a->Next("presence");
  ASSERT_TRUE(presence);
  EXPECT_EQ(presence->User->ID, bobID);
  EXPECT_TRUE(presence->On);
  EXPECT_EQ(a->Next("stats")->Online, 2);

  auto room = api_.CreateRoom(ctx_, alice, "kick test", "lost_temple", 0, false).value().Room;
  ASSERT_TRUE(api_.JoinRoom(ctx_, bob, room.ID));
  ASSERT_TRUE(api_.ChatSend(ctx_, bob, "room:" + room.ID, "我来了"));
  EXPECT_EQ(a->Next("chat.message")->Message->Text, "我来了");

  // Pings are answered, and the others hear the latency.
  b->Send(R"({"type":"ping","seq":7,"rtt_ms":33})");
  EXPECT_EQ(b->Next("pong")->Seq, 7);
  auto update = a->Next("ping.update");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->Player, bobID);
  EXPECT_EQ(update->RTTMs, 33);

  ASSERT_TRUE(api_.Kick(ctx_, alice, room.ID, bobID));
  // Other room events (such as state updates) are skipped until Bob's member_left arrives.
  for (;;) {
    auto ev = b->Next("room.event");
    ASSERT_TRUE(ev);
    if (ev->Event->Type != "member_left") continue;
    EXPECT_EQ(ev->Event->Reason, "kicked");
    EXPECT_EQ(ev->Event->Player, bobID);
    break;
  }
  // A kicked member can neither rejoin nor chat in that room.
  EXPECT_EQ(code(api_.JoinRoom(ctx_, bob, room.ID)), "kicked");
  EXPECT_EQ(code(api_.ChatSend(ctx_, bob, "room:" + room.ID, "让我回去")), "chat_forbidden");
}

TEST_F(ServerTest, AvatarsAndStatistics) {
  int64_t id;
  auto token = user("alice", &id);
  api::Avatars avatars;
  ASSERT_TRUE(api_.Do<std::nullptr_t>(ctx_, "GET", "/api/avatars", token, nullptr, &avatars));
  EXPECT_EQ(avatars.Current, "tier1-orc");
  ASSERT_FALSE(avatars.List.empty());
  // An avatar is unlocked exactly when it needs zero wins.
  for (const auto& a : avatars.List) EXPECT_EQ(a.Unlocked, a.Wins == 0) << a.ID;
  api::AvatarBody body{"tier2-human"};
  EXPECT_EQ(code(api_.Do(ctx_, "POST", "/api/me/avatar", token, &body)), "avatar_locked");
  body.ID = "tier9-naga";
  EXPECT_EQ(code(api_.Do(ctx_, "POST", "/api/me/avatar", token, &body)), "bad_avatar");
  body.ID = "tier1-undead";
  EXPECT_EQ(code(api_.Do(ctx_, "POST", "/api/me/avatar", token, &body)), "ok");
  api::User me;
  ASSERT_TRUE(api_.Do<std::nullptr_t>(ctx_, "GET", "/api/me", token, nullptr, &me));
  EXPECT_EQ(me.Avatar, "tier1-undead");

  auto stats = api_.UserStats(ctx_, token, id).value();
  EXPECT_EQ(stats.User.Name, "alice");
  EXPECT_EQ(stats.Wins + stats.Losses, 0);
  EXPECT_EQ(code(api_.UserStats(ctx_, token, 99999)), "no_user");
  api::MapsReply maps;
  ASSERT_TRUE(api_.Do<std::nullptr_t>(ctx_, "GET", "/api/maps", token, nullptr, &maps));
  EXPECT_GE(maps.Maps.size(), 4u);
}

TEST_F(ServerTest, TwoUsersRaceForOneSeatAndColour) {
  auto alice = user("alice"), bob = user("bob"), carol = user("carol");
  auto room = api_.CreateRoom(ctx_, alice, "", "lost_temple", 0, false).value().Room;
  ASSERT_TRUE(api_.JoinRoom(ctx_, bob, room.ID));
  ASSERT_TRUE(api_.JoinRoom(ctx_, carol, room.ID));
  std::string seat[2], colour[2];
  // Bob and Carol race for seat 2 and colour green from two threads; exactly one of each request
  // should win.
  std::thread x([&] {
    seat[0] = code(api_.Seat(ctx_, bob, room.ID, 2, 1));
    colour[0] = code(api_.SetColor(ctx_, bob, room.ID, "green"));
  });
  std::thread y([&] {
    seat[1] = code(api_.Seat(ctx_, carol, room.ID, 2, 1));
    colour[1] = code(api_.SetColor(ctx_, carol, room.ID, "green"));
  });
  x.join();
  y.join();
  // Sorting makes the check independent of which thread won: "ok" sorts before "seat_taken", and
  // "color_taken" before "ok".
  std::sort(seat, seat + 2);
  std::sort(colour, colour + 2);
  EXPECT_EQ(seat[0], "ok");
  EXPECT_EQ(seat[1], "seat_taken");
  EXPECT_EQ(colour[0], "color_taken");
  EXPECT_EQ(colour[1], "ok");
}

TEST_F(ServerTest, StartTimeOutListsMissingMembers) {
  int64_t bobID;
  auto alice = user("alice"), bob = user("bob", &bobID);
  auto b = peer(bob);
  auto room = api_.CreateRoom(ctx_, alice, "", "echo_isles", 0, false).value().Room;
  ASSERT_TRUE(api_.JoinRoom(ctx_, bob, room.ID));
  // Start is refused while Bob is not ready, and only the owner may start.
  EXPECT_EQ(code(api_.StartGame(ctx_, alice, room.ID, false)), "not_ready");
  EXPECT_EQ(code(api_.StartGame(ctx_, bob, room.ID, true)), "not_owner");
  ASSERT_TRUE(api_.Ready(ctx_, bob, room.ID, true));
  ASSERT_EQ(api_.StartGame(ctx_, alice, room.ID, false).value().State, "starting");
  EXPECT_EQ(b->Next("game.start")->RoomID, room.ID);
  EXPECT_EQ(b->Next("game.launch")->RoomID, room.ID);

  // A second login here serves only to learn Alice's ID.
  auto aliceID = api_.Login(ctx_, "alice", "password1").value().User.ID;
  // Only Alice arrives, so once 61 seconds pass the 60-second window, the timeout lists Bob as
  // missing and the room returns to lobby state.
  server_->lobby().Arrive(room.ID, aliceID);
  clock_.Advance(seconds(61));
  for (;;) {
    auto ev = b->Next("room.event");
    ASSERT_TRUE(ev);
    if (ev->Event->Reason != "start_timeout") continue;
    EXPECT_EQ(ev->Event->Missing, std::vector<int64_t>{bobID});
    EXPECT_EQ(ev->Event->Room.State, "lobby");
    break;
  }
}

// Each case sends one malformed request: a wrong field type, truncated JSON, an oversized body
// (413), invalid UTF-8, a bad percent escape, an unknown path, a NUL in chat text, and a lone
// surrogate in a name. Each must get its status and a JSON error code.
TEST_F(ServerTest, HostileInputGetsClearAnswers) {
  auto token = user("alice");
  net::http::Client http;
  auto post = [&](const std::string& path, const std::string& body) {
    return http.Do(ctx_, {"POST", server_->Base() + path, {{"Authorization", "Bearer " + token}}, body}).value();
  };
  struct Case {
    std::string path, body;
    int status;
    std::string code;
  } cases[] = {
      {"/api/rooms", R"({"title":1})", 400, "bad_request"},
      {"/api/rooms", "{", 400, "bad_request"},
      {"/api/rooms", std::string(200000, '['), 413, "bad_request"},
      {"/api/rooms", R"({"map":"lost_temple","title":"\xff\xfe"})", 400, "bad_request"},
      {"/api/rooms/%zz/join", "{}", 400, "bad_request"},
      {"/api/nothing", "{}", 404, "not_found"},
      {"/api/chat/lobby", R"({"text":"\u0000"})", 400, "chat_bad_text"},
      {"/api/users", R"({"name":"名\ud800","password":"password1"})", 400, "bad_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 40));
    auto res = post(c.path, c.body);
    EXPECT_EQ(res.status, c.status);
    auto e = json::Decode<api::Error>(res.body);
    ASSERT_TRUE(e) << res.body;
    EXPECT_EQ(e->Code, c.code);
  }
  auto gif = http.Do(ctx_, {"GET", server_->Base() + "/avatars/tier1-orc.gif", {}, ""}).value();
  EXPECT_EQ(gif.status, 200);
  EXPECT_EQ(gif.body.substr(0, 6), "GIF89a");
  // A path that climbs out of the maps directory gets 404.
  EXPECT_EQ(http.Do(ctx_, {"GET", server_->Base() + "/maps/../etc/passwd.png", {}, ""}).value().status, 404);

  // Garbage on the realtime channel is ignored; the connection keeps working.
  auto p = peer(token);
  // The three invalid messages below are ignored; the pong to seq 2 shows the socket still works.
  p->Send("not json");
  p->Send(std::string("\x00\xff\x01", 3), true);
  p->Send(R"({"type":"ping","seq":"x"})");
  p->Send(R"({"type":"ping","seq":2})");
  EXPECT_EQ(p->Next("pong")->Seq, 2);
  // After the server hangs up, Next returns nothing once the queue drains, and the health check
  // shows HTTP still serves.
  p->Send(std::string(100000, 'x'));  // beyond the message limit: the server hangs up
  EXPECT_FALSE(p->Next("pong", milliseconds(2000)));
  EXPECT_TRUE(p->Closed());
  EXPECT_EQ(http.Do(ctx_, {"GET", server_->Base() + "/api/health", {}, ""}).value().status, 200);
}

TEST_F(ServerTest, AccountsChatAndGamesSurviveARestart) {
  // NewConnID gives each run its own directory, so runs do not share a database.
  auto dir = std::filesystem::temp_directory_path() / ("kyt-devserver-" + logx::NewConnID());
  std::filesystem::create_directories(dir);
  auto db = PathUtf8(dir / "platform.db");
  // The in-memory server from SetUp is shut down before a file-backed one starts.
  server_.reset();
  start(db);
  auto token = user("老玩家");
  ASSERT_TRUE(api_.ChatSend(ctx_, token, "lobby", "还记得我吗"));
  // Destroying the server closes the file; the next start reopens the same database.
  server_.reset();
  start(db);
  auto s = api_.Login(ctx_, "老玩家", "password1");
  ASSERT_TRUE(s) << s.error().Text();
  auto history = api_.ChatHistory(ctx_, s->Token, "lobby", 0).value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Text, "还记得我吗");
  // The token issued before the restart still works, so sessions are stored in the database as
  // well.
  EXPECT_EQ(code(api_.Do(ctx_, "GET", "/api/me", token)), "ok");  // sessions too
  server_.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kyt::devserver
