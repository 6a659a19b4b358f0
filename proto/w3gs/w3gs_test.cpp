/*
 * Builds synthetic GAMEINFO packets and checks the parsed fields, each failure message, that every
 * prefix is refused, the port rewrite, and the exact DECREATEGAME bytes.
 */
#include "proto/w3gs/w3gs.hpp"

#include <gtest/gtest.h>

namespace kyt::w3gs {
namespace {

// A GAMEINFO of `size` bytes (at least 45) naming `name`, with a correct length field.
std::string gameInfo(const std::string& name, size_t size, uint16_t port = 6112) {
  // The length bytes start as zero and are filled in after the final size is known.
  std::string p{static_cast<char>(0xF7), 0x30, 0, 0};
  p += "PX3W";
  PutU32(p, 27);
  PutU32(p, 258);
  PutU32(p, 0xCAFEBABE);
  p += name;
  p += '\0';
  // Padding uses 0x01 so no stray zero byte follows the name terminator.
  p.resize(size - 2, '\x01');
  PutU16(p, port);
  // For size 100 this writes 0x64,0x00.
  p[2] = static_cast<char>(p.size() & 0xFF);
  p[3] = static_cast<char>(p.size() >> 8);
  return p;
}

TEST(W3gs, ParseGameInfo) {
  auto ok = ParseGameInfo(gameInfo("Tavro 12", 45));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->Version, 27u);
  EXPECT_EQ(ok->HostCounter, 258u);
  EXPECT_EQ(ok->EntryKey, 0xCAFEBABEu);
  EXPECT_EQ(ok->GameName, "Tavro 12");
  EXPECT_EQ(ok->Port, 6112);

  std::string longer = gameInfo("x", 100);
  std::string noZero = gameInfo("y", 60);
  // Every zero byte from offset 20 is replaced, including the name terminator; the zero length
  // byte at offset 3 is untouched.
  for (size_t i = 20; i < noZero.size(); ++i) {
    if (noZero[i] == '\0') noZero[i] = 'z';
  }
  struct Case {
    std::string name, packet, err;
  } bad[] = {
      {"44 bytes", gameInfo("x", 45).substr(0, 44), "w3gs: not a GAMEINFO packet"},
      {"wrong id", std::string("\xF7\x31") + gameInfo("x", 45).substr(2), "w3gs: not a GAMEINFO packet"},
      {"wrong header", "\x00" + gameInfo("x", 45).substr(1), "w3gs: not a GAMEINFO packet"},
      {"length says 100, 99 given", longer.substr(0, 99), "w3gs: declared length mismatch"},
      {"no zero after the name", noZero, "w3gs: unterminated game name"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrText(ParseGameInfo(c.packet)), c.err);
  }
  // Every prefix of a valid packet is refused, never misread.
  auto valid = gameInfo("prefix", 70);
  // Prefixes under 45 bytes fail the size check; prefixes of 45 to 69 bytes fail because the
  // length field says 70.
  for (size_t n = 0; n < valid.size(); ++n) EXPECT_FALSE(ParseGameInfo(valid.substr(0, n))) << n;
}

TEST(W3gs, WithPortAndDecreate) {
  auto in = gameInfo("Tavro", 50, 6112);
  auto out = WithPort(in, 0x1234);
  // 0x1234 is stored little-endian as 34 12.
  EXPECT_EQ(out.substr(out.size() - 2), "\x34\x12");
  // 6112 is 0x17E0, stored as E0 17.
  EXPECT_EQ(in.substr(in.size() - 2), "\xE0\x17");  // 6112, untouched
  EXPECT_EQ(ParseGameInfo(out)->Port, 0x1234);
  // 258 is 0x102, so the host counter bytes are 02 01 00 00.
  EXPECT_EQ(Decreate(258), std::string("\xF7\x33\x08\x00\x02\x01\x00\x00", 8));
}

}  // namespace
}  // namespace kyt::w3gs
