/*
 * Checks that each embedded blob equals the file in the built plug-in folder and that it carries
 * the headers of a 32-bit Windows DLL and the plug-in build mark.
 */
#include "client/resources/resources.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

namespace kyt::resources {
namespace {

// Reads `width` bytes at `at` as little-endian by shifting in from the highest byte down; bytes 4C
// 01 with width 2 give 0x14C.
uint32_t le(std::string_view b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

TEST(Resources, CarriesTheBuiltPluginsAs32BitDlls) {
  struct Case {
    const char* file;
    std::string_view bytes;
  };
  const Case cases[] = {
      {"KYTKeys.mix", KYTKeysPlugin()},
      {"Rampart.dll", RampartPlugin()},
      {"RampartLoader.mix", RampartLoader()},
      {"d3d9.dll", D3D9Forwarder()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(std::string(KYT_PLUGIN_DIR) + "/plugins/" + c.file, std::ios::binary);
    std::stringstream built;
    built << in.rdbuf();
    ASSERT_FALSE(built.str().empty());
    EXPECT_TRUE(c.bytes == built.str()) << "the embedded bytes differ from the built file";

    std::string_view b = c.bytes;
    ASSERT_GT(b.size(), 0x40u);
    ASSERT_EQ(b.substr(0, 2), "MZ");
    // The 32-bit value at 0x3C is the offset of the PE signature; the size check that follows
    // keeps the reads up to pe + 24 inside the blob.
    uint32_t pe = le(b, 0x3C, 4);
    ASSERT_LT(pe + 24, b.size());
    EXPECT_EQ(b.substr(pe, 4), std::string_view("PE\0\0", 4));
    EXPECT_EQ(le(b, pe + 4, 2), 0x14Cu) << "not an i386 image";
    EXPECT_TRUE(le(b, pe + 22, 2) & 0x2000) << "not a DLL";
    EXPECT_TRUE(IsClientPlugin(b));
  }
}

}  // namespace
}  // namespace kyt::resources
