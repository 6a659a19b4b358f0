/*
 * Builds small images that are always the same for the same seed: a 32-bit multiplicative hash of
 * the seed picks two colours and the pattern. AvatarGif writes a 16×16 GIF with a two-entry colour
 * table, in which 4×4 blocks take their on or off state from the hash bits. It LZW-encodes through
 * Bits by emitting a clear code before every pixel, so no code table ever builds up. MapPng draws
 * a disc of one colour on the other into a 64×64 RGB PNG, compressing it with zlib's compress and
 * signing chunks with crc32.
 */
#include "devserver/images.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kyt::devserver {

namespace {

uint32_t hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Takes three 7-bit fields of h starting at shift and adds 64 to each, so every channel lies in
// 64..191.
std::array<uint8_t, 3> colour(uint32_t h, int shift) {
  return {static_cast<uint8_t>(64 + (h >> shift & 0x7f)), static_cast<uint8_t>(64 + (h >> (shift + 7) & 0x7f)),
          static_cast<uint8_t>(64 + (h >> (shift + 14) & 0x7f))};
}

// LSB-first bit packing for GIF's LZW stream.
struct Bits {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int n = 0;
  // Places the code above the n bits still pending and emits whole low bytes; acc never holds more
  // than 7 bits between calls.
  void put(uint32_t code, int width) {
    acc |= code << n;
    n += width;
    while (n >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  // Pads the last partial byte with zero bits and resets, so the writer can be reused.
  void flush() {
    if (n > 0) out.push_back(static_cast<uint8_t>(acc));
    acc = 0;
    n = 0;
  }
};

void be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
}

// A PNG chunk: big-endian data length, then type plus data, then the CRC-32 of type plus data.
void chunk(std::string& png, const char* type, const std::string& data) {
  be32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  be32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string AvatarGif(std::string_view seed) {
  constexpr int kSize = 16;
  uint32_t h = hash(seed);
  auto bg = colour(h, 0), fg = colour(h * 2654435761u, 3);
  std::string gif = "GIF89a";
  gif += static_cast<char>(kSize);
  gif += '\0';
  gif += static_cast<char>(kSize);
  gif += '\0';
  gif += static_cast<char>(0x80);  // global colour table of 2 entries
  gif += '\0';
  gif += '\0';
  for (auto c : {bg, fg}) gif.append(reinterpret_cast<const char*>(c.data()), 3);
  gif += ',';
  gif.append(4, '\0');
  gif += static_cast<char>(kSize);
  gif += '\0';
  gif += static_cast<char>(kSize);
  gif += '\0';
  gif += '\0';
  // Minimum code size 2: clear = 4, end = 5. A clear before every pixel keeps codes 3 bits wide.
  gif += '\2';
  Bits bits;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Each 4×4 block reads one hash bit: block column x/4 plus 4 × block row y/4, e.g. x=5, y=9
      // reads bit 1 + 8 = 9.
      bool on = ((h >> ((x / 4) + 4 * (y / 4))) & 1) != 0;
      bits.put(4, 3);
      bits.put(on ? 1 : 0, 3);
    }
  }
  bits.put(5, 3);
  bits.flush();
  // GIF data sub-blocks hold at most 255 bytes, each preceded by its length. A zero-length block
  // ends the image and ';' ends the file.
  for (size_t i = 0; i < bits.out.size(); i += 255) {
    size_t n = std::min<size_t>(255, bits.out.size() - i);
    gif += static_cast<char>(n);
    gif.append(reinterpret_cast<const char*>(bits.out.data() + i), n);
  }
  gif += '\0';
  gif += ';';
  return gif;
}

std::string MapPng(std::string_view seed) {
  constexpr int kSize = 64;
  uint32_t h = hash(seed);
  auto a = colour(h, 0), b = colour(h * 2246822519u, 5);
  std::string raw;
  for (int y = 0; y < kSize; ++y) {
    raw += '\0';  // no filter
    for (int x = 0; x < kSize; ++x) {
      // A pixel is land when its squared distance from (32,32) is below 300 + h%500. For example,
      // h%500 = 100 gives a threshold of 400, a disc of radius about 20.
      bool land = ((x - 32) * (x - 32) + (y - 32) * (y - 32)) < static_cast<int>(300 + (h % 500));
      auto c = land ? a : b;
      raw.append(reinterpret_cast<const char*>(c.data()), 3);
    }
  }
  // compressBound sizes the buffer for the worst case; compress writes the actual size back into
  // len, which trims z.
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  z.resize(len);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, kSize);
  be32(ihdr, kSize);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace kyt::devserver
