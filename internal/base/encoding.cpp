/*
 * Encodes and decodes byte strings as lower-case hexadecimal and as padded standard Base64.
 * Decoding validates every character and reports the offset of the first bad one. The Base64
 * decoder maps characters through a 256-entry table built at compile time and rejects non-zero
 * leftover bits, so each byte string has exactly one accepted encoding.
 */
#include "internal/base/encoding.hpp"

#include <array>
#include <cstdint>

namespace kyt {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::array<int8_t, 256> b64Table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  // Every alphabet character maps to its index and every other byte maps to -1, '=' included.
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kB64[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kB64Values = b64Table();

}  // namespace

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high nibble is written first, so 0xab becomes "ab".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return Fail("encoding/hex: odd length hex string");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // The offset names the bad character itself: "0g" reports 1.
      size_t at = hi < 0 ? i : i + 1;
      return Fail("encoding/hex: invalid byte at offset {}", at);
    }
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Four characters are reserved per three bytes, rounded up: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form a 24-bit group, which is cut into four 6-bit indexes.
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
    out += kB64[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One leftover byte gives two characters and "==": "f" becomes "Zg==".
    uint32_t v = at(i) << 16;
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    // Two leftover bytes give three characters and one "=": "fo" becomes "Zm8=".
    uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // Input must be a multiple of four characters, so missing padding such as "Zg" fails here.
  if (text.size() % 4 != 0) return Fail("illegal base64 data: length {}", text.size());
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding is recognised only in the last group. A '=' anywhere else reaches the table as -1
    // and fails, as in "Zm9vYg==Zm9v" or "Z===".
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      int8_t d = kB64Values[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return Fail("illegal base64 data at input byte {}", i + k);
      // The k-th character fills bits 18-6k through 23-6k of the 24-bit group.
      v |= static_cast<uint32_t>(d) << (18 - 6 * k);
    }
    // Trailing bits beyond the last byte must be zero, so that every byte string has one encoding.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) {
      // The reported offset is the last data character of the group, the one that holds the stray
      // bits.
      return Fail("illegal base64 data at input byte {}", i + 3 - pad);
    }
    out += static_cast<char>(v >> 16);
    // Padding removes output bytes: two '=' leave one byte, one '=' leaves two.
    if (pad < 2) out += static_cast<char>(v >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

}  // namespace kyt
