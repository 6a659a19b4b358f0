/*
 * Checks the hello bytes, the limits on token and id length, and the status names.
 */
#include "proto/gw/gw.hpp"

#include <gtest/gtest.h>

namespace kyt::gw {
namespace {

TEST(Gw, HelloEncoding) {
  // 7 header bytes, 5 token bytes, 1 id-length byte and 8 id bytes make 21.
  auto b = Hello{"abcde", "0a1b2c3d"}.Encode().value();
  EXPECT_EQ(b.size(), 21u);
  EXPECT_EQ(b, std::string("KYTB\x01\x00\x05" "abcde\x08" "0a1b2c3d", 21));
  struct Case {
    std::string token;
    size_t id;
    bool ok;
  } cases[] = {{"", 0, false}, {std::string(1025, 't'), 0, false}, {"t", 33, false},
               {std::string(1024, 't'), 0, true}, {"t", 32, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.size());
    auto r = Hello{c.token, std::string(c.id, 'i')}.Encode();
    EXPECT_EQ(r.has_value(), c.ok);
    if (r) {
      // The fixed part is eight bytes: the four letters, the version byte, two token-length bytes
      // and one id-length byte.
      EXPECT_EQ(r->size(), 8 + c.token.size() + c.id);
    } else {
      EXPECT_EQ(r.error().Text(), "gw: field too long");
    }
  }
  auto big = Hello{std::string(1024, 't'), ""}.Encode().value();
  EXPECT_EQ(big.substr(5, 2), std::string("\x04\x00", 2));
}

TEST(Gw, StatusText) {
  std::pair<uint8_t, std::string> cases[] = {
      {0, "ok"}, {1, "bad_token"}, {2, "room_closed"}, {3, "unavailable"}, {7, "status_7"}, {255, "status_255"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(String(v), text);
}

}  // namespace
}  // namespace kyt::gw
