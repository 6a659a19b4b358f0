/*
 * Runs the client against a local test HTTP server that answers every request with one settable
 * reply and records the requests it receives. The tests check the method, target, body and headers
 * each named call sends, how 2xx bodies decode, and how non-2xx replies become api::Error records.
 * They also check that undecodable 2xx replies and transport failures are not server errors.
 * Finally, they check that a context deadline or cancellation ends a request the server never
 * answers.
 */
#include "client/api/client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "client/api/user_agent.hpp"
#include "internal/net/testing/http_server.hpp"

namespace kyt::api {
namespace {

using namespace std::chrono_literals;
using net::testing::HttpServer;
using net::testing::ServerReply;
using net::testing::ServerRequest;

// The room ID holds a "/" so that path escaping shows in JoinRoom's target; the same room is
// embedded in every room reply below.
const std::string kRoomJson = R"({"id":"R1/x","owner":7,"members":[{"id":7,"name":"a"}],"state":"lobby"})";

// A server that answers every request with one canned reply and keeps what it saw.
class Api : public ::testing::Test {
 protected:
  // The handler runs on the server's own threads, so reading reply_ and calling onRequest_ happen
  // under mu_, the same lock that reply() takes.
  void SetUp() override {
    server_ = HttpServer::Start([this](const ServerRequest& req, ServerReply& rep) {
      std::lock_guard lock(mu_);
      rep = reply_;
      if (onRequest_) onRequest_(req, rep);
    });
    // The added trailing slash checks that exchange strips it; the expected targets below have
    // single slashes.
    client_.Base = server_->Base() + "/";  // a trailing "/" must not double the slash
  }
  // The User-Agent set in one test is cleared so that later tests do not inherit it.
  void TearDown() override { SetUserAgent(""); }
  void reply(int status, std::string body, std::vector<net::http::Header> headers = {}) {
    std::lock_guard lock(mu_);
    reply_ = {status, std::move(headers), std::move(body)};
  }
  // Returns the newest recorded request; callers use it only after at least one call has reached
  // the server.
  ServerRequest last() const { return server_->Requests().back(); }

  std::mutex mu_;
  ServerReply reply_;
  std::function<void(const ServerRequest&, ServerReply&)> onRequest_;
  std::unique_ptr<HttpServer> server_;
  Client client_;
};

// Each case gives the canned reply, the expected method, the target with its query, the raw body,
// and whether a bearer token must be sent. SetComputer shows empty strings are still encoded, and
// ChatHistory0 shows a null list decodes and after = 0 drops the query.
TEST_F(Api, NamedCallsSendTheirRequests) {
  const auto ctx = Context::Background();
  struct Case {
    std::string name;
    std::function<Status()> call;
    std::string reply, method, target, body;
    bool token;
  } cases[] = {
      {"Register", [&] { return ToStatus(client_.Register(ctx, "张三", "pa\"ss")); },
       R"({"id":1,"name":"张三"})", "POST", "/api/users", R"({"name":"张三","password":"pa\"ss"})", false},
      {"Login", [&] { return ToStatus(client_.Login(ctx, "a", "b")); },
       R"({"token":"t","expires_at":"2030-01-01T00:00:00Z","user":{"id":1}})", "POST", "/api/sessions",
       R"({"name":"a","password":"b"})", false},
      {"CreateRoom", [&] { return ToStatus(client_.CreateRoom(ctx, "tok", "一起", "lt", 4, true)); },
       R"({"room":)" + kRoomJson + R"(,"join":{"token":"pass"}})", "POST", "/api/rooms",
       R"({"title":"一起","map":"lt","max_players":4,"referees":true})", true},
      {"JoinRoom", [&] { return ToStatus(client_.JoinRoom(ctx, "tok", "R1/x")); },
       R"({"room":)" + kRoomJson + "}", "POST", "/api/rooms/R1%2Fx/join", "{}", true},
      {"Kick", [&] { return ToStatus(client_.Kick(ctx, "tok", "R1", 8)); },
       R"({"room":)" + kRoomJson + "}", "POST", "/api/rooms/R1/kick", R"({"player":8})", true},
      {"TransferOwner", [&] { return ToStatus(client_.TransferOwner(ctx, "tok", "R1", 8)); },
       R"({"room":)" + kRoomJson + "}", "POST", "/api/rooms/R1/owner", R"({"player":8})", true},
      {"StartGame", [&] { return ToStatus(client_.StartGame(ctx, "tok", "R1", false)); },
       R"({"room":)" + kRoomJson + "}", "POST", "/api/rooms/R1/start", R"({"force":false})", true},
      {"Seat", [&] { return ToStatus(client_.Seat(ctx, "tok", "R1", 0, 1)); },
       R"({"room":)" + kRoomJson + "}", "POST", "/api/rooms/R1/seat", R"({"team":0,"seat":1})", true},
      {"SetComputer", [&] { return ToStatus(client_.SetComputer(ctx, "tok", "R1", 2, 0, "", "")); },
       R"({"room":)" + kRoomJson + "}", "POST", "/api/rooms/R1/computer", R"({"team":2,"seat":0,"level":"","race":""})",
       true},
      {"SetRace", [&] { return ToStatus(client_.SetRace(ctx, "tok", "R1", "orc")); },
       R"({"room":)" + kRoomJson + "}", "POST", "/api/rooms/R1/race", R"({"race":"orc"})", true},
      {"SetColor", [&] { return ToStatus(client_.SetColor(ctx, "tok", "R1", "teal")); },
       R"({"room":)" + kRoomJson + "}", "POST", "/api/rooms/R1/color", R"({"color":"teal"})", true},
      {"Ready", [&] { return ToStatus(client_.Ready(ctx, "tok", "R1", true)); },
       R"({"room":)" + kRoomJson + "}", "POST", "/api/rooms/R1/ready", R"({"ready":true})", true},
      {"ChatSend", [&] { return ToStatus(client_.ChatSend(ctx, "tok", "room:R1", "你好")); },
       R"({"message":{"id":3}})", "POST", "/api/chat/room:R1", R"({"text":"你好"})", true},
      {"ChatHistory", [&] { return ToStatus(client_.ChatHistory(ctx, "tok", "lobby", 5)); },
       R"({"messages":[]})", "GET", "/api/chat/lobby?after=5", "", true},
      {"ChatHistory0", [&] { return ToStatus(client_.ChatHistory(ctx, "tok", "lobby", 0)); },
       R"({"messages":null})", "GET", "/api/chat/lobby", "", true},
      {"UserStats", [&] { return ToStatus(client_.UserStats(ctx, "tok", 42)); },
       R"({"wins":1})", "GET", "/api/users/42/stats", "", true},
  };
  // Set once before the loop, so every case must carry the same User-Agent header.
  SetUserAgent("kyt-gui/0.1.7");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply(200, c.reply);
    auto st = c.call();
    ASSERT_TRUE(st) << st.error().Text();
    auto req = last();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.body);
    // A Content-Type header is expected exactly when a body was sent; the GET cases send an empty
    // body and no header.
    EXPECT_EQ(req.Get("Content-Type"), c.body.empty() ? "" : "application/json");
    EXPECT_EQ(req.Get("Authorization"), c.token ? "Bearer tok" : "");
    // Has separates a missing header from an empty one, since Get returns "" in both cases.
    EXPECT_EQ(req.Has("Authorization"), c.token);
    EXPECT_EQ(req.Get("User-Agent"), "kyt-gui/0.1.7");
  }
}

// Checks that nested records and optional reply fields decode, including fields such as ExpiresAt
// that are kept as received.
TEST_F(Api, RepliesAreDecoded) {
  reply(200, R"({"room":)" + kRoomJson + R"(,"join":{"token":"pass","gateway":"127.0.0.1:6200","expires_at":"x"}})");
  auto joined = client_.JoinRoom(Context::Background(), "tok", "R1/x");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->Room.ID, "R1/x");
  EXPECT_EQ(joined->Join.Token, "pass");
  EXPECT_EQ(joined->Join.ExpiresAt, "x");

  reply(200, R"({"messages":[{"id":6,"channel":"lobby","text":"hi","at":"2026-01-01T00:00:00Z"}]})");
  auto history = client_.ChatHistory(Context::Background(), "tok", "lobby", 5);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].Text, "hi");

  // Direct calls through the request routine.
  reply(200, R"({"room":null})");
  // Pre-filling the room proves that a null "room" clears the optional: Do decodes into a fresh
  // value and then replaces the target whole.
  RoomReply mine;
  mine.Room = Room{};
  ASSERT_TRUE(client_.Do<std::nullptr_t>(Context::Background(), "GET", "/api/me/room", "tok", nullptr, &mine));
  EXPECT_FALSE(mine.Room);
  // A 204 with an empty body succeeds because no reply record is given, so Do never tries to parse
  // the body.
  reply(204, "");
  EXPECT_TRUE(client_.Do(Context::Background(), "DELETE", "/api/sessions/current", "tok"));
  EXPECT_EQ(last().method, "DELETE");
  EXPECT_EQ(last().target, "/api/sessions/current");
}

// Every case goes through Login and checks the decoded record and the error text. The cases cover
// an empty body, a numeric and a date-form Retry-After, extra members, an HTML body, a non-string
// "error" and an unfollowed redirect.
TEST_F(Api, ErrorReplies) {
  struct Case {
    int status;
    std::string body;
    std::vector<net::http::Header> headers;
    std::string code, msg, text;
    int64_t retryAfter;
  } cases[] = {
      {404, "", {}, "http_error", "", "http_error (404)", 0},
      {429, R"({"error":"rate_limited","msg":"slow down"})", {{"Retry-After", "12"}}, "rate_limited", "slow down",
       "rate_limited (429): slow down", 12},
      {429, R"({"error":"rate_limited"})", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, "rate_limited", "",
       "rate_limited (429)", 0},
      {400, R"({"error":"bad_name","msg":"名字不对","extra":[1]})", {}, "bad_name", "名字不对",
       "bad_name (400): 名字不对", 0},
      {500, "<html>oops</html>", {}, "http_error", "", "http_error (500)", 0},
      {409, R"({"error":7})", {}, "http_error", "", "http_error (409)", 0},
      {302, "", {{"Location", "/elsewhere"}}, "http_error", "", "http_error (302)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    reply(c.status, c.body, c.headers);
    auto r = client_.Login(Context::Background(), "a", "b");
    ASSERT_FALSE(r);
    const Error* e = ServerError(r.error());
    ASSERT_NE(e, nullptr) << r.error().Text();
    EXPECT_EQ(e->Status, c.status);
    EXPECT_EQ(e->Code, c.code);
    EXPECT_EQ(e->Msg, c.msg);
    EXPECT_EQ(e->RetryAfter, c.retryAfter);
    EXPECT_EQ(r.error().Text(), c.text);
  }
}

// A 2xx body that fails to decode yields a plain error whose text starts with the full target,
// query included, and is not a server error.
TEST_F(Api, BadSuccessfulRepliesAreNotServerErrors) {
  reply(200, "not json");
  auto r = client_.ChatHistory(Context::Background(), "tok", "lobby", 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(ServerError(r.error()), nullptr);
  EXPECT_EQ(r.error().Text().rfind("api: bad response from /api/chat/lobby?after=5: json: ", 0), 0u)
      << r.error().Text();

  // A member of the wrong type fails the whole reply, and the message names its path inside the
  // record.
  reply(200, R"({"messages":[{"id":"six"}]})");
  EXPECT_EQ(ErrText(client_.ChatHistory(Context::Background(), "tok", "lobby", 0)),
            R"(api: bad response from /api/chat/lobby: json: member "messages[0].id": want integer, got string)");

  // A valid reply larger than 1 MiB is cut, and so does not decode.
  reply(200, R"({"messages":[],"pad":")" + std::string(kMaxReply, 'x') + R"("})");
  // Only the prefix is compared, since the parser's message depends on where the cut falls in the
  // padding.
  auto big = client_.ChatHistory(Context::Background(), "tok", "lobby", 0);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text().rfind("api: bad response from /api/chat/lobby: ", 0), 0u);
}

// With stall set, the server never answers, so only the caller's context can end each request.
TEST_F(Api, UnansweredRequestsEndWithTheirScope) {
  {
    // Taken because the server thread reads reply_ while handling requests.
    std::lock_guard lock(mu_);
    reply_.stall = true;
  }
  // A 200 ms deadline ends the Login with ErrDeadlineExceeded, which carries no api::Error.
  auto [timed, cancelTimed] = Context::WithTimeout(Context::Background(), 200ms);
  auto r = client_.Login(timed, "a", "b");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Text();
  EXPECT_EQ(ServerError(r.error()), nullptr);

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancels from another thread 50 ms after the call starts blocking; the thread is joined before
  // the result is checked.
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  auto c = client_.UserStats(ctx, "tok", 1);
  canceller.join();
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrCanceled)) << c.error().Text();

  // Nobody listening at all.
  Client nowhere{.Base = "http://127.0.0.1:1"};
  // Port 1 on the loopback address has no listener, so the call fails in transport and carries no
  // server record.
  auto refused = nowhere.Register(Context::Background(), "a", "b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(ServerError(refused.error()), nullptr);
}

}  // namespace
}  // namespace kyt::api
