/*
 * Tests Dial against a local test server. A secure dial trusts the server only through the extra
 * authority passed in DialOptions. A handshake that the server's admission check refuses comes
 * back as a Refused payload carrying the status.
 */
#include "internal/net/websocket.hpp"

#include <gtest/gtest.h>

#include "internal/net/testing/ws_server.hpp"

namespace kyt::net::ws {
namespace {

using testing::WsPeer;
using testing::WsServer;

TEST(WebSocket, SecureConnectionsVerifyTheServer) {
  auto server = WsServer::Start({.script = [](WsPeer& p) {
                                   auto got = p.Read();
                                   p.Send("echo " + got.value_or(""));
                                   p.Read();
                                 },
                                 .certPem = testing::TestData("server.pem"),
                                 .keyPem = testing::TestData("server.key")});
  ASSERT_EQ(server->Base().rfind("https://", 0), 0u);
  auto ctx = Context::Background();
  auto conn = Dial(ctx, "wss://" + server->Base().substr(8) + "/api/ws", {.extraCAs = testing::TestData("ca.pem")});
  ASSERT_TRUE(conn) << conn.error().Text();
  ASSERT_TRUE((*conn)->Write(ctx, "hi"));
  EXPECT_EQ((*conn)->Read(ctx).value(), "echo hi");

  // Without the test authority the server is not trusted.
  auto refused = Dial(ctx, server->Base() + "/api/ws", {});
  // Without ca.pem among the trusted authorities the dial must fail inside the TLS handshake,
  // which the error text is checked for.
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("tls handshake"), std::string::npos) << refused.error().Text();
}

TEST(WebSocket, RefusedHandshakeCarriesItsStatus) {
  auto server = WsServer::Start({.admit = [](const testing::ServerRequest& req) {
    return req.Get("Authorization") == "Bearer ok" ? 101 : 403;
  }});
  // The admit callback answers 403 to any Authorization other than "Bearer ok", so this dial fails
  // with that status and the second dial below succeeds.
  auto r = Dial(Context::Background(), server->Base() + "/api/ws", {.headers = {{"Authorization", "Bearer no"}}});
  ASSERT_FALSE(r);
  const Refused* refused = As<Refused>(r.error());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->status, 403);
  EXPECT_TRUE(Dial(Context::Background(), server->Base() + "/api/ws", {.headers = {{"Authorization", "Bearer ok"}}}));
}

}  // namespace
}  // namespace kyt::net::ws
