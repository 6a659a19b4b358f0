/*
 * Tests the loopback web shell and the call bindings against a logged-out App whose server address
 * is a local port with nothing behind it. Each test builds a fresh home directory, a Bindings over
 * the App and a started WebShell, and hands the shell's emitter to the App at startup. Calls are
 * checked directly through Bindings::Handle, the HTTP gate through raw requests over a plain
 * socket, and the WebSocket path through a real client that is refused or accepted by its Origin
 * and cookie.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/shell/bindings.hpp"
#include "client/shell/webshell.hpp"
#include "internal/base/env.hpp"
#include "internal/base/path.hpp"
#include "internal/base/testing/temp_dir.hpp"
#include "internal/logx/testing.hpp"
#include "internal/net/net.hpp"
#include "internal/net/websocket.hpp"

namespace kyt::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A logged-out App whose server never answers: enough for the calls that need no server.
class Shell : public ::testing::Test {
 protected:
  // The environment is set before anything is built. The shell is started before App::startup so
  // that startup can be given the shell's emitter.
  void SetUp() override {
    Setenv("KYT_HOME", PathUtf8(home_.Path()));
    Setenv("KYT_SERVER", "http://127.0.0.1:1");
    app_ = std::make_unique<gui::App>(log_.Logger(), launcher::System{});
    bindings_ = std::make_unique<Bindings>(*app_);
    shell_ = WebShell::Start(*bindings_, log_.Logger()).value();
    app_->startup(Context::Background(), shell_->Emitter());
  }
  void TearDown() override {
    // The shell goes first: its destructor waits for calls in progress, and those calls run
    // Bindings over the App, so the App must still exist then.
    shell_.reset();
    app_.reset();
    Setenv("KYT_HOME", std::nullopt);
    Setenv("KYT_SERVER", std::nullopt);
  }

  // One raw HTTP exchange; the whole response.
  std::string raw(const std::string& request) {
    // Reads until Read fails, which ends the loop once the server closes the connection; each read
    // gets its own 5-second deadline, so a server that never closes stops the loop after 5 seconds
    // of silence.
    auto c = net::Dial(Context::Background(), fmt::format("127.0.0.1:{}", shell_->Port()), 5s).value();
    EXPECT_TRUE(c->Write(Context::Background(), request));
    std::string out;
    std::vector<char> buf(65536);
    for (;;) {
      auto n = c->Read(Context::WithTimeout(Context::Background(), 5s).first, buf);
      if (!n) break;
      out.append(buf.data(), *n);
    }
    return out;
  }
  std::string get(const std::string& target, const std::string& headers) {
    // Connection: close makes the server end the connection after one response, which is what
    // stops raw's read loop.
    return raw("GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
  }
  std::string host() const { return fmt::format("Host: 127.0.0.1:{}\r\n", shell_->Port()); }
  // A cookie placed before kyt_k, with a space after the semicolon, checks that the shell skips
  // earlier items and leading spaces when it looks for its own.
  std::string cookie() const { return "Cookie: theme=dark; kyt_k=" + shell_->Secret() + "\r\n"; }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", shell_->Port()); }

  testing::TempDir home_{"kyt-shell"};
  logx::testing::MemoryLog log_;
  std::unique_ptr<gui::App> app_;
  std::unique_ptr<Bindings> bindings_;
  std::unique_ptr<WebShell> shell_;
};

// Each reply is compared as exact JSON text: wrong argument counts or types, non-array args and
// unknown ops get an err with the id echoed. Unreadable messages get id null. Play answers without
// a server, while JoinRoom fails with the connection error because port 1 does not answer.
TEST_F(Shell, BindingsCheckEveryCall) {
  struct Case {
    const char* message;
    const char* want;
  };
  const Case cases[] = {
      {R"({"id":1,"op":"Who","args":[]})", R"({"id":1,"ok":{"logged_in":false,"server":"","user_id":0,"user_name":""}})"},
      {R"({"id":2,"op":"Online"})", R"({"id":2,"ok":0})"},
      {R"({"id":3,"op":"JoinRoom","args":[]})", R"({"id":3,"err":"调用 JoinRoom 的参数不对"})"},
      {R"({"id":4,"op":"JoinRoom","args":[42]})", R"({"id":4,"err":"调用 JoinRoom 的参数不对"})"},
      {R"({"id":5,"op":"Seat","args":["R1",1,"2"]})", R"({"id":5,"err":"调用 Seat 的参数不对"})"},
      {R"({"id":6,"op":"SetReady","args":["R1",1]})", R"({"id":6,"err":"调用 SetReady 的参数不对"})"},
      {R"({"id":7,"op":"Who","args":{"a":1}})", R"({"id":7,"err":"调用 Who 的参数不对"})"},
      {R"({"id":8,"op":"Format","args":[]})", R"({"id":8,"err":"没有这个操作：Format"})"},
      {R"({"id":"x","op":5})", R"({"id":"x","err":"调用格式不对"})"},
      {R"([1,2])", R"({"id":null,"err":"调用格式不对"})"},
      {R"(not json)", R"({"id":null,"err":"调用格式不对"})"},
      {R"({"id":9,"op":"Play","args":[]})", R"({"id":9,"ok":{"room_id":"","missing":null,"war3":""}})"},
      {R"({"id":10,"op":"JoinRoom","args":["R1"]})", R"({"id":10,"err":"连不上服务器，请检查网络后再试"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(bindings_->Handle(c.message), c.want);
  }
  EXPECT_THAT(Bindings::Names(), ::testing::Contains("StartGame"));
}

TEST_F(Shell, ServesThePageOnlyToItsOwnOrigin) {
  const std::string h = host(), k = cookie();
  struct Case {
    const char* what;
    std::string response;
    const char* status;
  };
  const Case cases[] = {
      {"no secret", get("/", h), "403"},
      {"wrong secret", get("/?k=00", h), "403"},
      {"the secret in the address", get("/?k=" + shell_->Secret(), h), "303"},
      {"the secret in the cookie", get("/", h + k), "200"},
      {"the page by its name", get("/index.html", h + k), "200"},
      {"another host name", get("/", fmt::format("Host: localhost:{}\r\n", shell_->Port()) + k), "403"},
      {"a foreign host", get("/", "Host: evil.example\r\n" + k), "403"},
      {"no host", get("/", k), "403"},
      {"a foreign origin", get("/", h + k + "Origin: http://evil.example\r\n"), "403"},
      {"our origin", get("/", h + k + "Origin: " + origin() + "\r\n"), "200"},
      {"a way out of the folder", get("/../../etc/passwd", h + k), "404"},
      {"an encoded way out", get("/%2e%2e/%2e%2e/etc/passwd", h + k), "404"},
      {"another method", raw("POST / HTTP/1.1\r\n" + h + k + "Content-Length: 0\r\nConnection: close\r\n\r\n"), "405"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The status is read from bytes 9 to 11 of the status line: "HTTP/1.1 403 Forbidden" gives
    // "403".
    EXPECT_EQ(c.response.substr(9, 3), c.status) << c.response.substr(0, 200);
  }
  auto moved = get("/?k=" + shell_->Secret(), h);
  EXPECT_THAT(moved, HasSubstr("Set-Cookie: kyt_k=" + shell_->Secret() + "; Path=/; HttpOnly; SameSite=Strict"));
  EXPECT_THAT(moved, HasSubstr("Location: /\r\n"));
  EXPECT_THAT(get("/", h + k), HasSubstr("Tavro对战平台"));
  // No log line under gui.web_shell may contain the secret.
  for (const auto& line : log_.With("gui.web_shell")) EXPECT_EQ(line.find(shell_->Secret()), std::string::npos);
}

TEST_F(Shell, CallsAndEventsOverTheWebSocket) {
  auto url = fmt::format("ws://127.0.0.1:{}/ws", shell_->Port());
  auto dial = [&](std::vector<net::http::Header> headers) {
    return net::ws::Dial(Context::WithTimeout(Context::Background(), 5s).first, url, {.headers = std::move(headers)});
  };
  const net::http::Header goodOrigin{"Origin", origin()};
  const net::http::Header goodCookie{"Cookie", "kyt_k=" + shell_->Secret()};
  // The HTTP status of a refused handshake, or 0 when the dial succeeded or failed in another way.
  auto refusedWith = [](const Result<std::unique_ptr<net::ws::Conn>>& r) {
    const auto* refused = r ? nullptr : As<net::ws::Refused>(r.error());
    return refused ? refused->status : 0;
  };
  EXPECT_EQ(refusedWith(dial({goodOrigin})), 403) << "no secret";
  // The WebSocket upgrade needs an Origin even when the cookie is right.
  EXPECT_EQ(refusedWith(dial({goodCookie})), 403) << "no origin";
  EXPECT_EQ(refusedWith(dial({{"Origin", "http://evil.example"}, goodCookie})), 403) << "foreign origin";

  auto ws = dial({goodOrigin, goodCookie});
  ASSERT_TRUE(ws) << ws.error().Text();
  auto ctx = Context::WithTimeout(Context::Background(), 5s).first;
  ASSERT_TRUE((*ws)->Write(ctx, R"({"id":1,"op":"Who","args":[]})"));
  EXPECT_EQ((*ws)->Read(ctx).value_or(""), R"({"id":1,"ok":{"logged_in":false,"server":"","user_id":0,"user_name":""}})");

  // App's events reach every open page.
  shell_->Emitter()("notice", json::ToJson(gui::Notice{"info", "你好"}));
  EXPECT_EQ((*ws)->Read(ctx).value_or(""), R"({"event":"notice","data":{"level":"info","text":"你好"}})");
}

}  // namespace
}  // namespace kyt::shell
