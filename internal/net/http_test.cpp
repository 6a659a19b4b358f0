/*
 * Tests the HTTP client against an in-process test server. URL parsing and path escaping are
 * checked as plain functions. Full requests then go through Client::Do to check the status,
 * case-insensitive header lookup, the echoed body, the body size limit, ending by deadline or
 * cancel, and TLS verification against an extra certificate authority. Each server test starts an
 * HttpServer whose handler fills a ServerReply from the ServerRequest, and reads back what the
 * server received through Requests().
 */
#include "internal/net/http.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "internal/net/testing/http_server.hpp"

namespace kyt::net::http {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::ServerReply;
using testing::ServerRequest;

// Each good case shows one normalisation by ParseUrl: a scheme in capitals is lowered, a missing
// port takes the scheme's default (80 or 443), a bracketed IPv6 host loses its brackets, an empty
// path becomes "/" while the query is kept, and a fragment is dropped.
TEST(Http, ParseUrl) {
  struct Case {
    std::string in, scheme, host;
    int port;
    std::string target;
  } good[] = {
      {"http://127.0.0.1:8080/api/maps?x=1", "http", "127.0.0.1", 8080, "/api/maps?x=1"},
      {"HTTPS://kyt.example", "https", "kyt.example", 443, "/"},
      {"http://[::1]:81?q", "http", "::1", 81, "/?q"},
      {"http://h/p#frag", "http", "h", 80, "/p"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.in);
    auto u = ParseUrl(c.in);
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target, c.target);
  }
  // The rejected inputs are: no scheme, an unsupported scheme, an empty host, port 0, a port above
  // 65535, user info, and a space in the host.
  for (std::string bad : {"127.0.0.1:8080", "ftp://h/", "http://:80/", "http://h:0/", "http://h:99999/",
                          "http://u:p@h/", "http://h x/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseUrl(bad));
  }
}

TEST(Http, PathEscape) {
  EXPECT_EQ(PathEscape("R12"), "R12");
  // "/", "?" and "#" are escaped so the argument stays a single path segment; ":" and "." pass
  // through unchanged.
  EXPECT_EQ(PathEscape("room:R1/../x?y#z"), "room:R1%2F..%2Fx%3Fy%23z");
  // Non-ASCII text is escaped byte by byte in its UTF-8 form, and the space becomes %20, not "+".
  EXPECT_EQ(PathEscape("大厅 1"), "%E5%A4%A7%E5%8E%85%201");
}

TEST(Http, RequestAndReply) {
  auto server = HttpServer::Start([](const ServerRequest& req, ServerReply& rep) {
    rep.status = req.target == "/missing" ? 404 : 201;
    // The request's X-Custom header is echoed back under X-Echo, so a non-ASCII header value makes
    // the full round trip.
    rep.headers = {{"Retry-After", "12"}, {"X-Echo", req.Get("x-custom")}};
    rep.body = req.method + " " + req.body;
  });
  Client client;
  auto r = client.Do(Context::Background(),
                     {"POST", server->Base() + "/api/rooms", {{"X-Custom", "中文"}}, R"({"title":"t"})"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 201);
  // Header lookup ignores case both ways: the reply was sent as "Retry-After" and "X-Echo".
  EXPECT_EQ(r->Get("retry-after"), "12");
  EXPECT_EQ(r->Get("X-ECHO"), "中文");
  EXPECT_EQ(r->body, R"(POST {"title":"t"})");
  EXPECT_FALSE(r->truncated);
  auto seen = server->Requests().back();
  EXPECT_EQ(seen.Get("Content-Length"), "13");
  EXPECT_EQ(seen.Get("Host"), server->Base().substr(7));

  auto missing = client.Do(Context::Background(), {"GET", server->Base() + "/missing", {}, ""});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // A GET with an empty body sends no Content-Length header at all.
  EXPECT_FALSE(server->Requests().back().Has("Content-Length"));
}

TEST(Http, BodyIsCutAtTheLimit) {
  // The server sends 3 MiB against a 1 MiB limit; the client keeps exactly the first 1 MiB and
  // sets truncated instead of failing.
  auto server = HttpServer::Start([](const ServerRequest&, ServerReply& rep) { rep.body.assign(3 << 20, 'a'); });
  Client client({.bodyLimit = 1 << 20});
  auto r = client.Do(Context::Background(), {"GET", server->Base() + "/big", {}, ""});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body.size(), 1u << 20);
  EXPECT_TRUE(r->truncated);
}

TEST(Http, DeadlineAndCancelEndAStalledRequest) {
  // With stall set the server never answers, so only the client's timeout or the context can end
  // the request.
  auto server = HttpServer::Start([](const ServerRequest&, ServerReply& rep) { rep.stall = true; });
  Client quick({.timeout = 200ms});
  auto r = quick.Do(Context::Background(), {"GET", server->Base() + "/api/me", {}, ""});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Text();

  // The default Client has no short timeout here, so only the cancel 50 ms later ends the wait,
  // and the error must be ErrCanceled.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  auto c = Client().Do(ctx, {"GET", server->Base() + "/api/me", {}, ""});
  canceller.join();
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrCanceled)) << c.error().Text();
}

TEST(Http, TlsVerifiesAgainstTrustedAuthorities) {
  auto server = HttpServer::Start([](const ServerRequest&, ServerReply& rep) { rep.body = "secure"; },
                                  {testing::TestData("server.pem"), testing::TestData("server.key")});
  Client trusting({.extraCAs = testing::TestData("ca.pem")});
  // The base URL and the same port under the name localhost are both tried, so the certificate
  // must verify for each host form.
  for (auto base : {server->Base(), "https://localhost:" + server->Base().substr(server->Base().rfind(':') + 1)}) {
    SCOPED_TRACE(base);
    auto r = trusting.Do(Context::Background(), {"GET", base + "/api/health", {}, ""});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, "secure");
  }
  // The system's authorities alone do not know the test authority.
  auto refused = Client().Do(Context::Background(), {"GET", server->Base() + "/api/health", {}, ""});
  ASSERT_FALSE(refused);
  // Without the extra authority the failure must come from the TLS handshake, not from connecting.
  EXPECT_NE(refused.error().Text().find("tls handshake"), std::string::npos) << refused.error().Text();
  // Plain HTTP to a TLS port is no success either.
  auto plain = Client({.timeout = 2s}).Do(Context::Background(),
                                          {"GET", "http" + server->Base().substr(5) + "/", {}, ""});
  // A failed request and a non-200 reply both pass; the 2 s timeout bounds a server that is still
  // waiting for a TLS hello.
  EXPECT_FALSE(plain && plain->status == 200);
}

}  // namespace
}  // namespace kyt::net::http
