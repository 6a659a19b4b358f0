/*
 * Table-driven checks of key names and specs, of Normalized on one sample record, of the conflict,
 * duplicate, empty and plug-in checks, and of the JSON shape of Settings.
 */
#include "client/war3keys/keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kyt::war3keys {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(KeyName, CanonicalNames) {
  // "Esc" and "Caps" are not in the named-key table, and "é" is two bytes, so these three are
  // rejected.
  const std::pair<const char*, const char*> cases[] = {
      {" q ", "Q"},          {"7", "7"},         {"f1", "F1"},         {"F12", "F12"},       {"F01", "F01"},
      {"numpad5", "Numpad5"}, {"NUMPAD0", "Numpad0"}, {"mouse4", "Mouse4"}, {"capslock", "CapsLock"},
      {"SPACE", "Space"},    {"lbracket", "LBracket"}, {"slash", "Slash"},
      // not keys
      {"F0", ""}, {"F13", ""}, {"FX", ""}, {"F1A", ""}, {"Esc", ""}, {"Caps", ""}, {"", ""}, {"Numpad", ""},
      {"Numpad10", ""}, {"QQ", ""}, {"é", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(KeyName(in), want);
  }
}

TEST(KeySpec, ModifiersInFixedOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"alt+ctrl+1", "Ctrl+Alt+1"}, {"shift + shift + f2", "Shift+F2"}, {"Ctrl+Shift+F1", "Ctrl+Shift+F1"},
      {"shift+mouse4", "Shift+Mouse4"}, {" q ", "Q"}, {"ALT+q", "Alt+Q"},
      {"Win+A", ""}, {"Ctrl+", ""}, {"+", ""}, {"", ""}, {"Ctrl+Alt", ""}, {"Ctrl++A", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Spec(in), want);
  }
}

Settings sample() {
  Settings s;
  s.On = true;
  // "1", "F1", "Space", "Ctrl+Q" and "é" are valid keys elsewhere but not grid keys.
  s.Grid = {"q", " w ", "1", "F1", "Space", "Ctrl+Q", "", "é", "r", "", "", "z"};
  s.Items = {"alt+q", "numpad7", "bogus", "", "shift+ctrl+f3", ""};
  // "Caps" is not a key. "Ctrl+F1" is a spec, not a key name, so that target fails.
  // "capslock"→"f1" is the only CapsLock mapping left.
  s.Map = {{"Caps", "F1"}, {"CapsLock", "Ctrl+F1"}, {"capslock", "f1"}, {"alt+1", "Numpad7"}, {"", "A"}};
  s.ItemKeep = true;
  return s;
}

TEST(Normalized, CleansEveryList) {
  Settings in = sample();
  Settings n = Normalized(in);
  // Normalized took a copy, so the input must be unchanged.
  EXPECT_EQ(in, sample()) << "the caller's record must not change";
  EXPECT_EQ(n.Grid, (std::array<std::string, 12>{"Q", "W", "", "", "", "", "", "", "R", "", "", "Z"}));
  EXPECT_EQ(n.Items, (std::array<std::string, 6>{"Alt+Q", "Numpad7", "", "", "Ctrl+Shift+F3", ""}));
  EXPECT_THAT(n.Map, ElementsAre(Mapping{"CapsLock", "F1"}, Mapping{"Alt+1", "Numpad7"}));
  EXPECT_TRUE(n.On);
  EXPECT_TRUE(n.ItemKeep);
}

TEST(Checks, ConflictsDuplicatesEmptyAndPlugin) {
  Settings s;
  s.Grid = {"Q", "W", "q", "Q", "W"};
  EXPECT_THAT(Duplicates(s), ElementsAre("Q", "W"));

  Settings c;
  c.Grid[0] = "Q";
  c.Items[0] = "q";
  c.Items[1] = "Alt+Q";
  c.Map = {{"q", "W"}, {"F2", "A"}, {"f2", "B"}};
  // Grid "Q", item "q" and mapping "q" all become Q, and F2 appears twice. Alt+Q is a different
  // spec. The result is in sorted order.
  EXPECT_THAT(Conflicts(c), ElementsAre("F2", "Q"));
  // Duplicates only looks at the grid, which holds a single Q.
  EXPECT_THAT(Duplicates(c), IsEmpty());

  Settings grid;
  grid.Grid[3] = "a";
  EXPECT_FALSE(Empty(grid));
  EXPECT_FALSE(NeedsPlugin(grid));
  Settings blank;
  blank.Grid[3] = "1";  // not a grid key
  EXPECT_TRUE(Empty(blank));

  Settings item;
  item.Items[5] = "F3";
  EXPECT_TRUE(NeedsPlugin(item));
  Settings probe;
  probe.Probe = true;
  EXPECT_TRUE(NeedsPlugin(probe));
  Settings badMap;
  badMap.Map = {{"Caps", "F1"}};
  // The only mapping is dropped as invalid, so nothing needs the plug-in.
  EXPECT_FALSE(NeedsPlugin(badMap));
}

TEST(SettingsJson, FixedListsAndNullMap) {
  Settings s;
  s.Grid[0] = "Q";
  // The false switches are omitted, the arrays are written in full and the empty map is written as
  // null.
  EXPECT_EQ(json::Encode(s),
            R"({"grid":["Q","","","","","","","","","","",""],"items":["","","","","",""],"map":null})");
  s.On = s.Probe = true;
  s.Map = {{"F1", "A"}};
  auto back = json::Decode<Settings>(json::Encode(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  // Short lists leave the rest empty, long ones are cut.
  auto read = json::Decode<Settings>(
      R"({"on":true,"grid":["A","B"],"items":["1","2","3","4","5","6","7","8"],"map":[{"from":"Q","to":"W"}]})");
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->Grid[1], "B");
  EXPECT_EQ(read->Grid[11], "");
  EXPECT_EQ(read->Items[5], "6");
  EXPECT_THAT(read->Map, ElementsAre(Mapping{"Q", "W"}));
  // A string where the grid array belongs fails to decode.
  EXPECT_FALSE(json::Decode<Settings>(R"({"grid":"Q"})"));
}

}  // namespace
}  // namespace kyt::war3keys
