/*
 * Checks Base64 against the standard test vectors, round-tripping each one. It checks that
 * malformed padding, stray bits, bad characters, padding in the middle and the URL alphabet are
 * rejected. It also checks hex round trips across both letter cases and the exact error texts.
 */
#include "internal/base/encoding.hpp"

#include <gtest/gtest.h>

namespace kyt {
namespace {

TEST(Encoding, Base64Vectors) {
  // RFC 4648, section 10, plus bytes that use every branch.
  std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& [plain, coded] : cases) {
    SCOPED_TRACE(coded);
    EXPECT_EQ(Base64Encode(plain), coded);
    EXPECT_EQ(Base64Decode(coded).value(), plain);
  }
  // "Zm9=" fails on non-zero trailing bits, while "Zg-_" uses the URL-safe alphabet, which the
  // standard table does not map.
  for (std::string bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm9v!A==", "Z===", "Zm9vYg==Zm9v", "Zg-_"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64Decode(bad));
  }
}

TEST(Encoding, Hex) {
  EXPECT_EQ(HexEncode(std::string("\x00\x7f\xab\xff", 4)), "007fabff");
  EXPECT_EQ(HexDecode("007FaBff").value(), std::string("\x00\x7f\xab\xff", 4));
  EXPECT_EQ(HexDecode("").value(), "");
  EXPECT_EQ(ErrText(HexDecode("abc")), "encoding/hex: odd length hex string");
  // The offset points at 'g', not at the start of the pair.
  EXPECT_EQ(ErrText(HexDecode("0g")), "encoding/hex: invalid byte at offset 1");
}

}  // namespace
}  // namespace kyt
