/*
 * Tests for the CustomKeys.txt code. They cover parse and slot on crafted text, Load on encrypted
 * archives built with the storm testing helper, Generate's exact output, and installation,
 * removal, State and Import in a temporary folder. The Install fixture swaps LoadEntries for the
 * fixed kEntries list and puts the original back afterwards, so only the last test runs the whole
 * chain through real archives. Most tests first put files in place, then make one call, then check
 * both the returned flags and the files on disk.
 */
#include "client/war3keys/customkeys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/atomic_file.hpp"
#include "internal/base/file.hpp"
#include "internal/base/path.hpp"
#include "internal/base/testing/temp_dir.hpp"
#include "internal/mpq/testing/storm.hpp"

namespace kyt::war3keys {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;

// A file that cannot be read yields "<missing>", so a check against expected content fails with a
// readable value instead of throwing.
std::string readText(const fs::path& p) { return ReadFile(p).value_or("<missing>"); }
// A failed ASSERT inside a void helper only leaves this helper; the calling test goes on running.
void put(const fs::path& p, std::string_view text) { ASSERT_TRUE(WriteFileAtomic(p, text)); }

// --- parse and slot --------------------------------------------------------------------------------

TEST(Parse, SectionsAndPairs) {
  // Each odd line tests one rule. The orphan pair, the line without '=', the comment line, "[]"
  // and the unclosed bracket are all dropped. The last two leave hotkey=W and Researchhotkey=E in
  // AHbu. "[Amov] trailing text" still opens Amov. Keys and values are trimmed. A value splits
  // only at its first '=' ("Build=Human"). LF and CR LF line ends are mixed.
  const std::string text =
      "\xEF\xBB\xBF[Ignored]\r\n"  // a byte-order mark keeps the first line from starting a section
      "orphan=before any section\r\n"
      "[AHbu]\r\n"
      "  Hotkey = Q  \r\n"
      "// Tip=commented out\r\n"
      "Tip=Build=Human\r\n"
      "no equals sign\n"
      "[]\n"
      "hotkey=W\n"
      "[open bracket only\n"
      "Researchhotkey=E\n"
      "[Amov] trailing text\n"
      "Buttonpos=0,0\n";
  auto sections = parse(text);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].id, "AHbu");
  EXPECT_THAT(sections[0].keys, ElementsAre(Pair("Hotkey", "Q"), Pair("Tip", "Build=Human"), Pair("hotkey", "W"),
                                            Pair("Researchhotkey", "E")));
  // The lookup ignores case and takes the first match, so "HOTKEY" finds Q, not the later
  // hotkey=W.
  EXPECT_EQ(sections[0].get("HOTKEY"), "Q");
  EXPECT_EQ(sections[0].get("Unhotkey"), "");
  EXPECT_EQ(sections[1].id, "Amov");

  // set on an existing key replaces only the value, and "Hotkey" keeps its spelling. A new key is
  // appended.
  Section s{"x", {{"Hotkey", "Q"}}};
  s.set("HOTKEY", "Z");
  s.set("Tip", "t");
  EXPECT_THAT(s.keys, ElementsAre(Pair("Hotkey", "Z"), Pair("Tip", "t")));

  // A line over 1 MiB ends the parse; what came before stays.
  auto cut = parse("[A]\nk=v\n" + std::string(0x100001, 'x') + "\n[B]\nk=v\n");
  // 0x100001 is one byte over 1 MiB, so [B] after the long line is lost.
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].id, "A");
  // Every prefix of a text parses.
  for (size_t n = 0; n <= text.size(); ++n) (void)parse(text.substr(0, n));
}

TEST(Slot, ButtonPositions) {
  // The index is x + 4 × y for x 0..3 and y 0..2. For example, "3,2" gives 3 + 8 = 11. Spaces and
  // a leading '+' are accepted, and text after y is ignored ("2,1junk" gives 6). An out-of-range
  // or overflowing number gives −1.
  const std::pair<const char*, int> cases[] = {
      {"0,0", 0},   {"3,2", 11},  {" 1 , 2 ", 9}, {"2,1junk", 6}, {"+1,+1", 5}, {"-11,-11", -1},
      {"4,0", -1},  {"1,3", -1},  {"x", -1},      {"1,", -1},     {"", -1},     {"1;2", -1},
      {"99999999999,0", -1},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(slot(in), want);
  }
}

// --- Load from archives made by StormLib ---------------------------------------------------------

class GameFolder : public ::testing::Test {
 protected:
  void archive(const char* name, std::vector<mpq::storm::FileSpec> files) {
    // Every stored file is compressed and encrypted with the fix-key flag, so Load is tested on
    // archives stored that way.
    for (auto& f : files) f.flags = mpq::storm::kCompress | mpq::storm::kEncrypted | mpq::storm::kFixKey;
    ASSERT_TRUE(mpq::storm::Create(dir / name, files));
  }
  testing::TempDir dir{"kyt-war3"};
};

TEST_F(GameFolder, LoadsEntriesInArchiveAndFileOrder) {
  // Aold exists only in the base copy, which the patch replaces, so it never appears. "[NoPos]"
  // has no position and is dropped. OrcUnitFunc's second [AHbu] does not replace the first one,
  // while "ahbu" differs in case and becomes its own entry: 2 + 8 = 10. The expected order is
  // human abilities, then the orc file, then commands, which follows file order, not archive
  // order.
  archive("war3.mpq", {{"Units\\HumanAbilityFunc.txt", "[AHbu]\r\nButtonpos=0,2\r\n[Aold]\r\nButtonpos=1,1\r\n"},
                       {"Units\\CommandFunc.txt",
                        "[CmdMove]\r\nButtonpos=0,0\r\n[CmdCancel]\r\nButtonpos=3,2\r\n[NoPos]\r\nTip=x\r\n"}});
  // The patch archive overrides the base game's copy of a file.
  archive("War3Patch.mpq", {{"Units\\HumanAbilityFunc.txt",
                             "[AHbu]\r\nButtonpos=0,2\r\n[AHta]\r\nResearchbuttonpos=1,0\r\nUnbuttonpos=2,0\r\n"},
                            {"Units\\OrcUnitFunc.txt", "[AHbu]\r\nButtonpos=3,0\r\n[ahbu]\r\nButtonpos=2,2\r\n"}});
  auto entries = Load(dir.Path());
  ASSERT_TRUE(entries) << entries.error().Text();
  EXPECT_THAT(*entries, ElementsAre(Entry{"AHbu", 8, -1, -1}, Entry{"AHta", -1, 1, 2}, Entry{"ahbu", 10, -1, -1},
                                    Entry{"CmdMove", 0, -1, -1}, Entry{"CmdCancel", 11, -1, -1}));
}

// Three cases are checked in turn: no archive at all, an archive without any button position
// (ItemFunc has only a Tip), and then a patch file that is not an archive. The last one yields the
// archive reader's error, naming the path, even though War3x.mpq is valid.
TEST_F(GameFolder, LoadErrors) {
  EXPECT_EQ(ErrText(Load(dir.Path())), "魔兽目录里没有数据包（War3Patch.mpq、War3xLocal.mpq、War3x.mpq、war3.mpq）");
  archive("War3x.mpq", {{"Units\\ItemFunc.txt", "[I000]\r\nTip=no buttons\r\n"}});
  EXPECT_EQ(ErrText(Load(dir.Path())), "魔兽数据里没有找到按钮位置");
  put(dir / "War3Patch.mpq", "not an archive");
  EXPECT_EQ(ErrText(Load(dir.Path())), "mpq " + PathUtf8(dir / "War3Patch.mpq") + ": no MPQ header");
}

// --- Generate ----------------------------------------------------------------------------------------

const std::vector<Entry> kEntries = {
    {"CmdMove", 0, -1, -1},   {"CmdStop", 1, -1, -1},  {"AHbu", 8, -1, -1},
    {"AHta", -1, 1, 2},       {"CmdCancel", 11, -1, -1}, {"Ahid", -1, -1, -1},
};

// This builds enabled settings with grid keys at the given indexes. The keys are stored as given,
// and Generate is left to normalize them.
Settings grid(std::initializer_list<std::pair<int, const char*>> keys, bool ignoreOwn = false) {
  Settings s;
  s.On = true;
  s.IgnoreOwn = ignoreOwn;
  for (auto [i, k] : keys) s.Grid[static_cast<size_t>(i)] = k;
  return s;
}

TEST(Generate, WritesGridKeysAndMergesOwnSections) {
  const std::string own =
      "// mine\r\n[ahbu]\r\nHotkey=Z\r\nTip=Build (|cffffcc00Z|r)\r\n[CmdCancel]\r\nHotkey=X\r\n[CmdStop]\r\nHotkey=S\r\n";
  // Trace: grid 0 "m" becomes CmdMove Hotkey=M. Grid 2 "h" hits AHta's Un position and becomes
  // Unhotkey=H. For grid 8, the own [ahbu] matches AHbu regardless of case: its Hotkey=Z beats
  // "b", and its Tip is copied while the section keeps the entry's spelling. CmdStop has no grid
  // key and comes after the grid sections, from the own file. The header counts the three own
  // sections, and the own "// mine" line is not copied.
  EXPECT_EQ(Generate(kEntries, own, grid({{0, "m"}, {2, "h"}, {8, "b"}, {11, "c"}})),
            "// 由 Tavro 对战平台写入（客户端「设置 → 改键」），在这里改会被覆盖。\r\n"
            "// 你原来的 CustomKeys.txt 在 CustomKeys.txt.kyt-bak，它的 3 条设置已合并在下面（优先于格子按键）。\r\n"
            "\r\n[CmdMove]\r\nHotkey=M\r\n"
            "\r\n[AHbu]\r\nHotkey=Z\r\nTip=Build (|cffffcc00Z|r)\r\n"
            "\r\n[AHta]\r\nUnhotkey=H\r\n"
            "\r\n[CmdCancel]\r\nHotkey=X\r\n"
            "\r\n[CmdStop]\r\nHotkey=S\r\n");
}

TEST(Generate, HeaderAndSelection) {
  struct Case {
    const char* what;
    Settings settings;
    std::string own;
    std::vector<std::string> ids;
    const char* header2;
  };
  // Grid 11 gives no section although CmdCancel sits at slot 11. The grid keys "1" and "Ctrl+S"
  // are not single letters and vanish. With IgnoreOwn set, [X] is left out and the second header
  // line changes.
  const Case cases[] = {
      {"only index 0", grid({{0, "Q"}}), "", {"CmdMove"}, "它的 0 条设置已合并在下面（优先于格子按键）。"},
      {"research and un positions", grid({{1, "R"}, {2, "U"}}), "", {"CmdStop", "AHta"}, "它的 0 条设置已合并在下面（优先于格子按键）。"},
      {"own file ignored", grid({{0, "Q"}}, true), "[X]\r\nHotkey=Y\r\n", {"CmdMove"}, "现在没有合并进来。"},
      {"cancel never gets a key", grid({{11, "C"}}), "", {}, "它的 0 条设置已合并在下面（优先于格子按键）。"},
      {"invalid grid keys are dropped", grid({{0, "1"}, {1, "Ctrl+S"}}), "", {}, "它的 0 条设置已合并在下面（优先于格子按键）。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = Generate(kEntries, c.own, c.settings);
    // The header is everything before the first blank line.
    auto lines = text.substr(0, text.find("\r\n\r\n"));
    EXPECT_NE(lines.find(c.header2), std::string::npos) << lines;
    std::vector<std::string> ids;
    for (const auto& s : parse(text)) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << "every line ends with CR LF";
  }
}

// --- Installation, removal and state -----------------------------------------------------------------

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // LoadEntries is global, so the real loader must come back in TearDown. Otherwise
    // GameFolder.InstallsFromArchives would also get kEntries.
    saved_ = LoadEntries;
    LoadEntries = [](const fs::path&) -> Result<std::vector<Entry>> { return kEntries; };
  }
  void TearDown() override { LoadEntries = saved_; }
  fs::path keys() const { return dir / "CustomKeys.txt"; }
  fs::path backup() const { return dir / "CustomKeys.txt.kyt-bak"; }
  testing::TempDir dir{"kyt-keys"};
  decltype(LoadEntries) saved_;
};

TEST_F(Install, WithoutOwnFileCreatesNoBackup) {
  // Only CmdMove (slot 0) and AHbu (slot 8) get a key, hence two entries.
  auto [res, st] = installCustomKeys(dir.Path(), grid({{0, "Q"}, {8, "B"}}));
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(res.Entries, 2);
  EXPECT_FALSE(res.BackedUp);
  EXPECT_FALSE(res.Own);
  EXPECT_NE(readText(keys()).find("它的 0 条设置"), std::string::npos);
  EXPECT_FALSE(fs::exists(backup()));
  // The temporary file used to replace the file must be gone after a successful write.
  EXPECT_FALSE(fs::exists(dir / "CustomKeys.txt.kyt-tmp"));
  EXPECT_TRUE((State(dir.Path()).Active));
  EXPECT_FALSE((State(dir.Path()).Own));
}

TEST_F(Install, OwnFileIsBackedUpOnceAndRestored) {
  const std::string mine = "[CmdMove]\r\nHotkey=V\r\n";
  put(keys(), mine);
  EXPECT_FALSE(State(dir.Path()).Active);
  EXPECT_TRUE(State(dir.Path()).Own);

  auto [first, st1] = installCustomKeys(dir.Path(), grid({{0, "Q"}}));
  ASSERT_TRUE(st1);
  EXPECT_TRUE(first.BackedUp);
  EXPECT_TRUE(first.Own);
  EXPECT_EQ(readText(backup()), mine);
  // For CmdMove, the own value V beats the grid key Q.
  EXPECT_NE(readText(keys()).find("[CmdMove]\r\nHotkey=V\r\n"), std::string::npos) << "own value wins";

  // The second run sees the client's file: the backup stays and is merged again.
  auto [second, st2] = installCustomKeys(dir.Path(), grid({{0, "Q"}}));
  ASSERT_TRUE(st2);
  // The file in place now begins with the client's marker, so it is not moved again and the
  // earlier backup is kept.
  EXPECT_FALSE(second.BackedUp);
  EXPECT_TRUE(second.Own);
  EXPECT_EQ(readText(backup()), mine);

  // The user puts a new file of their own in place: it replaces the older backup.
  const std::string newer = "[CmdStop]\r\nHotkey=T\r\n";
  put(keys(), newer);
  // The new own file has no marker, so it is moved over the older backup. IgnoreOwn then keeps its
  // T out of the written file.
  auto [third, st3] = installCustomKeys(dir.Path(), grid({{0, "Q"}}, true));
  ASSERT_TRUE(st3);
  EXPECT_TRUE(third.BackedUp);
  EXPECT_FALSE(third.Own) << "ignored on request";
  EXPECT_EQ(readText(backup()), newer);
  EXPECT_EQ(readText(keys()).find("Hotkey=T"), std::string::npos);

  // Removal deletes the client's file and renames the backup back into place.
  auto [removed, st4] = removeCustomKeys(dir.Path());
  ASSERT_TRUE(st4);
  EXPECT_TRUE(removed.Removed);
  EXPECT_TRUE(removed.Restored);
  EXPECT_EQ(readText(keys()), newer);
  EXPECT_FALSE(fs::exists(backup()));

  // The user's own file in place is never touched by a removal.
  put(backup(), "old backup");
  // CustomKeys.txt is now the user's restored file without the marker. Removal therefore changes
  // nothing, not even the unrelated backup.
  auto [untouched, st5] = removeCustomKeys(dir.Path());
  ASSERT_TRUE(st5);
  EXPECT_FALSE(untouched.Removed || untouched.Restored);
  EXPECT_EQ(readText(keys()), newer);
  EXPECT_EQ(readText(backup()), "old backup");
}

TEST_F(Install, FailuresLeaveTheUsersFile) {
  put(keys(), "[CmdMove]\r\nHotkey=V\r\n");
  // A failing load is reported before any file is moved.
  LoadEntries = [](const fs::path&) -> Result<std::vector<Entry>> { return Fail("魔兽数据里没有找到按钮位置"); };
  auto [res, st] = installCustomKeys(dir.Path(), grid({{0, "Q"}}));
  EXPECT_EQ(ErrText(st), "魔兽数据里没有找到按钮位置");
  EXPECT_EQ(readText(keys()), "[CmdMove]\r\nHotkey=V\r\n");
  EXPECT_FALSE(fs::exists(backup()));

  // A folder where the backup should go: the rename fails and the own file stays.
  LoadEntries = [](const fs::path&) -> Result<std::vector<Entry>> { return kEntries; };
  // A non-empty folder at the backup path makes the move fail.
  fs::create_directories(backup() / "blocker");
  auto [res2, st2] = installCustomKeys(dir.Path(), grid({{0, "Q"}}));
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().Text().rfind("备份 CustomKeys.txt: ", 0), 0u) << st2.error().Text();
  EXPECT_EQ(readText(keys()), "[CmdMove]\r\nHotkey=V\r\n");
}

TEST_F(Install, StateOfTheFolder) {
  EXPECT_FALSE(State(dir.Path()).Active);
  EXPECT_FALSE(State(dir.Path()).Own);
  put(backup(), "[A]\r\n");
  // A backup alone counts as the user's own file.
  EXPECT_FALSE(State(dir.Path()).Active);
  EXPECT_TRUE(State(dir.Path()).Own);
  // Shorter than the marker: the user's own.
  put(keys(), "// 由 Tavro");
  EXPECT_FALSE(State(dir.Path()).Active);
}

TEST_F(Install, ImportVotesPerPosition) {
  // Joins "[id]" headers and bodies into one own file.
  auto own = [](std::vector<std::pair<const char*, const char*>> sections) {
    std::string t;
    for (auto [id, body] : sections) t += std::string("[") + id + "]\r\n" + body;
    return t;
  };
  LoadEntries = [](const fs::path&) -> Result<std::vector<Entry>> {
    // Four entries share slot 3, so each of their own Hotkey values is one vote for position 3.
    return std::vector<Entry>{{"A1", 3, -1, -1}, {"A2", 3, -1, -1}, {"A3", 3, -1, -1}, {"A4", 3, -1, -1},
                              {"R1", -1, 7, -1}, {"U1", -1, -1, 5}, {"M1", 0, -1, -1}};
  };
  struct Case {
    const char* what;
    std::string file;
    const char* at3;  // the result at position 3, or the error when `error`
    bool error = false;
  };
  const Case cases[] = {
      {"three of four", own({{"a1", "Hotkey=q\r\n"}, {"A2", "Hotkey=Q\r\n"}, {"A3", "Hotkey=Q\r\n"}, {"A4", "Hotkey=W\r\n"}}), "Q"},
      {"a tie", own({{"A1", "Hotkey=Q\r\n"}, {"A2", "Hotkey=Q\r\n"}, {"A3", "Hotkey=W\r\n"}, {"A4", "Hotkey=W\r\n"}}),
       "你的 CustomKeys.txt 是按单个技能改的，不是按格子，没法换算成格子按键（启用后它的设置仍会合并进来）", true},
      {"one vote", own({{"A1", "Hotkey=Q\r\n"}}),
       "你的 CustomKeys.txt 是按单个技能改的，不是按格子，没法换算成格子按键（启用后它的设置仍会合并进来）", true},
      {"own Buttonpos moves the vote",
       own({{"M1", "Buttonpos=3,0\r\nHotkey=E\r\n"}, {"A1", "Hotkey=E\r\n"}, {"A2", "Hotkey=Q\r\n"}}), "E"},
      {"two-letter values do not vote", own({{"A1", "Hotkey=F1\r\n"}, {"A2", "Hotkey=F1\r\n"}, {"R1", "Researchhotkey=R\r\n"}, {"R1", "Researchhotkey=R\r\n"}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(keys(), c.file);
    auto got = Import(dir.Path());
    if (c.error) {
      EXPECT_EQ(ErrText(got), c.at3);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ((*got)[3], c.at3);
  }
}

TEST_F(Install, ImportReadsTheBackupBehindTheClientsFile) {
  // No file at all and a file with only the client's marker give the same error.
  EXPECT_EQ(ErrText(Import(dir.Path())), "魔兽目录里没有你自己的 CustomKeys.txt");
  put(keys(), "// 由 Tavro 对战平台写入 ...");
  EXPECT_EQ(ErrText(Import(dir.Path())), "魔兽目录里没有你自己的 CustomKeys.txt");
  // The repeated section gives two votes for V at slot 0, where the single-vote case above failed.
  put(backup(), "[CmdMove]\r\nHotkey=V\r\n[CmdMove]\r\nHotkey=V\r\n");
  auto got = Import(dir.Path());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ((*got)[0], "V");
}

// The real chain: archives made by StormLib, a real-world shaped own file, the written file.
TEST_F(GameFolder, InstallsFromArchives) {
  archive("War3Patch.mpq", {{"Units\\HumanAbilityFunc.txt", "[AHbu]\r\nButtonpos=0,2\r\n"},
                            {"Units\\CommandFunc.txt", "[CmdMove]\r\nButtonpos=0,0\r\n[CmdAttack]\r\nButtonpos=3,0\r\n"}});
  put(dir / "CustomKeys.txt",
      "\xEF\xBB\xBF// Custom keys of a player\r\n\r\n[CmdMove]\r\nHotkey = M \r\nTip=Move (|cffffcc00M|r)\r\n\r\n"
      "   [Hpal]  \r\n Hotkey=P\r\n\r\n[AHbu]\r\nUnhotkey=X\r\n");
  auto [res, st] = installCustomKeys(dir.Path(), grid({{0, "q"}, {3, "a"}, {8, "b"}}));
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(res.BackedUp);
  // The entry count includes Hpal, which comes only from the own file.
  EXPECT_EQ(res.Entries, 4);
  auto sections = parse(readText(dir / "CustomKeys.txt"));
  ASSERT_EQ(sections.size(), 4u);
  // Data files in their fixed order: the human abilities come before the commands.
  EXPECT_EQ(sections[0].id, "AHbu");
  // The grid key B comes first, and the own Unhotkey=X is appended after it.
  EXPECT_THAT(sections[0].keys, ElementsAre(Pair("Hotkey", "B"), Pair("Unhotkey", "X")));
  EXPECT_EQ(sections[1].id, "CmdMove");
  // The own M replaces grid key q, with its spaces trimmed.
  EXPECT_THAT(sections[1].keys, ElementsAre(Pair("Hotkey", "M"), Pair("Tip", "Move (|cffffcc00M|r)")));
  EXPECT_EQ(sections[2].id, "CmdAttack");
  // Grid 3 "a" reaches CmdAttack through its position 3,0.
  EXPECT_THAT(sections[2].keys, ElementsAre(Pair("Hotkey", "A")));
  EXPECT_EQ(sections[3].id, "Hpal");
}

}  // namespace
}  // namespace kyt::war3keys
