/*
 * Table tests for frames, colourOf, chatText and chatFromHost. packet() builds a packet with
 * header 0xF7, the id, and the total length little-endian in bytes 2 and 3.
 */
#include "client/bridge/packets.hpp"

#include <gtest/gtest.h>

namespace kyt::bridge {
namespace {

std::string packet(uint8_t id, const std::string& body) {
  std::string p{static_cast<char>(0xF7), static_cast<char>(id), 0, 0};
  p += body;
  p[2] = static_cast<char>(p.size() & 0xFF);
  p[3] = static_cast<char>(p.size() >> 8);
  return p;
}

TEST(Packets, Frames) {
  auto a = packet(0x28, "hello"), b = packet(0x27, std::string(300, 'x'));
  struct Case {
    std::string name, in;
    size_t packets, rest;
    bool outOfStep;
  } cases[] = {
      {"three bytes", "\xF7\x28\x09", 0, 3, false},
      {"two whole packets", a + b, 2, 0, false},
      {"a packet and a partial one", a + b.substr(0, 100), 1, 100, false},
      {"not a header", std::string("\x00\x01\x08\x00xxxx", 8), 0, 8, true},
      {"length below 4", a + std::string("\xF7\x01\x03\x00", 4), 1, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = frames(c.in);
    EXPECT_EQ(f.packets.size(), c.packets);
    EXPECT_EQ(f.rest.size(), c.rest);
    EXPECT_EQ(f.outOfStep, c.outOfStep);
  }
  auto both = a + b;
  auto f = frames(both);
  // The packets are views equal to the matching slices of the input.
  EXPECT_EQ(f.packets[0], a);
  EXPECT_EQ(f.packets[1], b);
}

TEST(Packets, ColourOf) {
  auto record = [](uint8_t pid, uint8_t colour) {
    // A 9-byte slot record with the pid first and the colour at index 5.
    return std::string{static_cast<char>(pid), 100, 2, 0, 0, static_cast<char>(colour), 0x60, 1, 100};
  };
  // The 6 trailing zero bytes lie beyond the three counted records and are never read.
  std::string block = "\x03" + record(1, 0) + record(2, 5) + record(3, 9) + std::string(6, '\0');
  EXPECT_EQ(colourOf(block, 2, 11), 5);
  EXPECT_EQ(colourOf(block, 3, 11), 9);
  EXPECT_EQ(colourOf(block, 7, 11), 11);
  EXPECT_EQ(colourOf(block, 0, 11), 11);
  EXPECT_EQ(colourOf("", 2, 11), 11);
  // The count says 12, but the 40-byte block holds 4 whole records only.
  std::string shortBlock = "\x0C" + record(1, 0) + record(2, 1) + record(3, 2) + record(4, 3) + "\x05\x06\x07";
  ASSERT_EQ(shortBlock.size(), 40u);
  EXPECT_EQ(colourOf(shortBlock, 4, 11), 3);

}

TEST(Packets, ChatText) {
  struct Case {
    std::string name, payload, text;
  } cases[] = {
      {"lobby chat to two", std::string("\x02\x02\x03\x01\x10/ping\0", 11), "/ping"},
      {"in-game chat", std::string("\x01\x02\x01\x20\x00\x00\x00\x00gg\0", 11), "gg"},
      {"no terminator", std::string("\x01\x02\x01\x10hi", 6), "hi"},
      {"colour change", std::string("\x01\x02\x01\x12\x05", 5), ""},
      {"in-game too short", std::string("\x01\x02\x01\x20\x00\x00", 6), ""},
      {"recipients beyond the end", std::string("\x09\x02\x01", 3), ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chatText(c.payload), c.text);
  }
}

TEST(Packets, ChatFromHost) {
  auto lobby = chatFromHost(2, 5, false, "延迟 42 ms");
  // Byte 2 of the expectation is replaced by the real size; the lobby form has no colour bytes, so
  // the text starts at offset 8.
  EXPECT_EQ(lobby.substr(0, 8), std::string("\xF7\x0F\x00\x00\x01\x02\x02\x10", 8).replace(2, 1, 1, static_cast<char>(lobby.size())));
  EXPECT_EQ(lobby.substr(8), std::string("延迟 42 ms") + '\0');

  std::string wide;
  // 67 characters of 3 bytes each make 201 bytes, over the 127-byte in-game limit.
  for (int i = 0; i < 200 / 3 + 1; ++i) wide += "字";
  auto game = chatFromHost(3, 4, true, wide);
  EXPECT_EQ(static_cast<uint8_t>(game[7]), 0x20);
  EXPECT_EQ(static_cast<uint8_t>(game[8]), 7);  // colour + 3
  EXPECT_EQ(game.substr(9, 3), std::string(3, '\0'));
  // 12 header bytes, 126 bytes of text and the NUL.
  EXPECT_EQ(game.size(), 12u + 126u + 1u);  // 42 whole characters
  EXPECT_EQ(static_cast<uint8_t>(game[2]) | static_cast<uint8_t>(game[3]) << 8, static_cast<int>(game.size()));
  // ASCII has no continuation bytes, so the lobby text is cut at exactly 254.
  EXPECT_EQ(chatFromHost(1, 0, false, std::string(300, 'a')).size(), 8u + 254u + 1u);
}

}  // namespace
}  // namespace kyt::bridge
