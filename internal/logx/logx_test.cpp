/*
 * Tests the JSON-lines logger through its public calls. Most cases build an in-memory logger whose
 * writer appends each finished line to `lines_` and whose clock is a FakeClock, then compare the
 * exact text or parse it with nlohmann::json. The file cases point Options at a per-test temporary
 * folder and check daily file names, removal of old files, one file shared by loggers and threads,
 * and reopening after Close. TearDown calls Close so that no open log file carries over into the
 * next test, then removes the folder.
 */
#include "internal/logx/logx.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "internal/base/env.hpp"
#include "internal/base/path.hpp"

namespace kyt::logx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Builds a UTC time point from calendar parts through sys_days, so the result does not depend on
// the machine's time zone.
Time at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

void setEnv(const char* name, const char* value) {
  // A null value becomes nullopt, so the environment cases can stand for a variable that is not
  // set at all.
  Setenv(name, value ? std::optional<std::string_view>(value) : std::nullopt);
}

std::vector<std::string> readLines(const fs::path& p) {
  // Binary mode keeps any '\r' in the text, and getline drops only the '\n', so the count equals
  // the number of newline-ended lines.
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Logx : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name plus a fresh connection id keeps concurrent runs of the same test apart;
    // remove_all then clears anything left under that name.
    dir_ = fs::temp_directory_path() /
           fmt::format("kyt-logx-{}-{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                       NewConnID());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // Close must succeed here; it also leaves no open file behind for the next test.
    EXPECT_TRUE(Close());
    fs::remove_all(dir_);
  }

  // A logger writing to `lines_` only, at a fixed time.
  Logger memoryLogger(Level level = Level::Info) {
    Options o;
    o.NoFile = true;
    o.Level = level;
    o.Writer = [this](std::string_view line) { lines_.emplace_back(line); };
    o.Now = clock_.AsClock();
    // NoFile keeps this logger off the disk, and the fixed clock makes every `ts` value the same,
    // so whole lines can be compared as text.
    return NewWith("bridge", o).value();
  }

  fs::path dir_;
  FakeClock clock_{at(2025, 3, 1, 8, 9, 10, 123)};
  std::vector<std::string> lines_;
};

TEST_F(Logx, LineHasKeysInOrder) {
  // The three texts bind room and connection; the empty middle one (the player slot, as the second
  // case shows) binds nothing.
  auto log = With(memoryLogger(), "R12", "", "0a1b2c3d");
  log.Info("bridge.tcp_open", {{"port", 6112}, {"nodelay", true}, {"ratio", 0.25}, {"err", Error("boom")}});
  // Dropped because the logger's threshold is Info, which is why exactly one line is expected.
  log.Debug("bridge.hidden");
  ASSERT_EQ(lines_.size(), 1u);
  // Fixed order: ts, level, comp, bound keys, event, then the call's attributes in the order
  // given; an Error attribute is written as its text.
  EXPECT_EQ(lines_[0],
            R"({"ts":"2025-03-01T08:09:10.123Z","level":"info","comp":"bridge","room":"R12","conn":"0a1b2c3d",)"
            R"("event":"bridge.tcp_open","port":6112,"nodelay":true,"ratio":0.25,"err":"boom"})"
            "\n");
  // Empty texts bind nothing; a player alone comes after what was bound before.
  lines_.clear();
  With(With(log, "", "", ""), "", "张三", "").Warn("bridge.same");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find(R"("room":"R12","conn":"0a1b2c3d","player":"张三","event":"bridge.same"})"),
            std::string::npos)
      << lines_[0];
}

TEST_F(Logx, LevelBandsAndThreshold) {
  auto log = memoryLogger(Level::Warn);
  // Levels between the named ones are reported by the band they fall in: the test expects 6 to
  // print as "warn" and 12 as "error", while 2 is below the Warn threshold.
  log.Log(static_cast<Level>(2), "a.info_plus", {});  // below warn: dropped
  log.Log(static_cast<Level>(6), "a.warn_plus", {});
  log.Log(static_cast<Level>(12), "a.error_plus", {});
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_NE(lines_[0].find(R"("level":"warn")"), std::string::npos);
  EXPECT_NE(lines_[1].find(R"("level":"error")"), std::string::npos);
  EXPECT_EQ(LevelName(Level::Debug), "debug");
  // An out-of-range level below Debug still gets a name instead of failing.
  EXPECT_EQ(LevelName(static_cast<Level>(-1)), "debug");
}

TEST_F(Logx, SensitiveValuesAreRedacted) {
  struct Case {
    std::vector<Attr> attrs;
    std::string want;
  } cases[] = {
      {{{"access_token", "abc"}}, R"("access_token":"[REDACTED]")"},
      {{{"Authorization", "Bearer abc"}}, R"("Authorization":"[REDACTED]")"},
      {{{"tokens", 3}}, R"("tokens":3)"},
      {{{"DB_Password", "x"}, {"set-cookie", "y"}}, R"("DB_Password":"[REDACTED]","set-cookie":"[REDACTED]")"},
      {{{"req", Group{{"url", "/api"}, {"hdr", Group{{"cookie", "c"}, {"pwd", 7}}}}}},
       R"("req":{"url":"/api","hdr":{"cookie":"[REDACTED]","pwd":"[REDACTED]"}})"},
      {{{"secret", Group{{"value", "s"}}}}, R"("secret":"[REDACTED]")"},
      {{{"empty", Group{}}, {"n", 1}}, R"("n":1)"},
      {{{"installed", std::vector<std::string>{"a.dll", "b\"c"}}, {"none", std::vector<std::string>{}}},
       R"("installed":["a.dll","b\"c"],"none":[])"},
  };
  auto log = memoryLogger();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    lines_.clear();
    log.Log(Level::Info, "gui.login", c.attrs);
    ASSERT_EQ(lines_.size(), 1u);
    // Appending "}" checks that the wanted text ends the line, so no extra keys slip in after it.
    EXPECT_NE(lines_[0].find(R"("event":"gui.login",)" + c.want + "}"), std::string::npos) << lines_[0];
  }
  // Bound attributes are redacted too.
  lines_.clear();
  // Attributes bound through With pass the same redaction as per-call ones.
  log.With({{"session_key", "k"}}).Info("gui.x");
  EXPECT_NE(lines_[0].find(R"("session_key":"[REDACTED]")"), std::string::npos);
}

TEST_F(Logx, AnyBytesMakeOneValidLine) {
  std::string values[] = {
      std::string("nul\0byte", 8), "line\nbreak\r\t", "quote\"back\\slash", "\xff\xfe invalid",
      "\xc0\xaf overlong", "\xed\xa0\x80 surrogate", "cut \xe4\xb8", "中文 ok", "\x7f\x1b[31m", "\xe2\x80\xa8",
  };
  auto log = memoryLogger();
  for (const auto& v : values) {
    lines_.clear();
    log.Info("chat.recv", {{"text", v}, {v, 1}});
    ASSERT_EQ(lines_.size(), 1u);
    const auto& line = lines_[0];
    // The only newline must be the terminator; any raw line break inside a value would split the
    // record.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    EXPECT_EQ(j["event"], "chat.recv");
  }
  lines_.clear();
  log.Info("chat.recv", {{"text", "中文 ok"}});
  // Plain multi-byte text must come back unchanged rather than escaped into something else.
  EXPECT_EQ(nlohmann::json::parse(lines_[0])["text"], "中文 ok");
}

TEST_F(Logx, EnvironmentDefaults) {
  struct Case {
    const char* level;
    Level want;
  } cases[] = {{" Warning ", Level::Warn}, {"DEBUG", Level::Debug}, {"error\n", Level::Error},
               {"trace", Level::Info},     {"", Level::Info},       {nullptr, Level::Info}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level ? c.level : "(unset)");
    setEnv("KYT_LOG_LEVEL", c.level);
    // Surrounding whitespace and letter case are ignored; unknown, empty or unset values fall back
    // to Info.
    EXPECT_EQ(DefaultOptions().Level, c.want);
  }
  setEnv("KYT_LOG_LEVEL", nullptr);
  // An unknown name gives an empty result instead of a default.
  EXPECT_FALSE(ParseLevel("trace"));
  EXPECT_EQ(ParseLevel("\tinfo "), Level::Info);

  setEnv("KYT_LOG_DIR", "");
  // An empty directory variable counts as unset and gives the relative "logs".
  EXPECT_EQ(DefaultOptions().Dir, fs::path("logs"));
  setEnv("KYT_LOG_DIR", "/var/tmp/kyt日志");
  // Non-ASCII directories go through Utf8Path so the path matches on every platform.
  EXPECT_EQ(DefaultOptions().Dir, Utf8Path("/var/tmp/kyt日志"));
  setEnv("KYT_LOG_DIR", nullptr);
  EXPECT_EQ(DefaultOptions().Retention, 14);
}

TEST_F(Logx, MidnightSwitchesFilesAndRemovesOldOnes) {
  fs::create_directories(dir_);
  // Today will be 2025-03-02 after midnight: the cut-off is 2025-02-16.
  std::string kept[] = {"client-20250216.jsonl", "client-20250301.jsonl", "client-2024.jsonl",
                        "client-notadate.jsonl", "client-20251340.jsonl", "client-x-20200101.jsonl",
                        "other-20200101.jsonl",  "client-20200101.txt"};
  std::string removed[] = {"client-20250215.jsonl", "client-19991231.jsonl"};
  for (const auto& name : kept) std::ofstream(dir_ / name) << "";
  for (const auto& name : removed) std::ofstream(dir_ / name) << "";

  // One millisecond before midnight, so the next line, written after Set, falls on the following
  // day.
  FakeClock clock(at(2025, 3, 1, 23, 59, 59, 999));
  Options o;
  o.Dir = dir_;
  o.Prefix = "client";
  o.Writer = Discard();
  o.Now = clock.AsClock();
  auto log = NewWith("gui", o).value();
  log.Info("gui.before_midnight");
  // Nothing was old enough on the first day except the ancient files.
  EXPECT_FALSE(fs::exists(dir_ / "client-19991231.jsonl"));
  // The cut-off follows the clock's day: this file survives on the first day and is removed once
  // the clock crosses midnight and the cut-off moves one day later.
  EXPECT_TRUE(fs::exists(dir_ / "client-20250215.jsonl"));
  clock.Set(at(2025, 3, 2, 0, 0, 0, 1));
  log.Info("gui.after_midnight");

  auto first = readLines(dir_ / "client-20250301.jsonl");
  auto second = readLines(dir_ / "client-20250302.jsonl");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0].find("gui.before_midnight"), std::string::npos);
  EXPECT_NE(second[0].find(R"({"ts":"2025-03-02T00:00:00.001Z")"), std::string::npos);
  // Only files with the exact prefix, a valid eight-digit date and the .jsonl extension are
  // considered for removal; everything else is left alone.
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
}

TEST_F(Logx, LoggersShareOneFileAcrossThreads) {
  Options o;
  // The two directory spellings name the same folder; a single file afterwards shows the loggers
  // share one open file.
  o.Dir = dir_ / "a" / ".." / "logs";
  o.Writer = Discard();
  o.Prefix = "client";
  auto first = NewWith("gui", o).value();
  o.Dir = dir_ / "logs";
  auto second = NewWith("bridge", o).value();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads use "gui", even ones "bridge"; 4 threads of 200 lines give the 800 checked
      // below, and each line parsing alone shows lines are not interleaved.
      for (int i = 0; i < 200; ++i) (t % 2 ? first : second).Info("x.line", {{"t", t}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir_ / "logs")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  auto lines = readLines(files[0]);
  ASSERT_EQ(lines.size(), 800u);
  std::set<std::string> comps;
  for (const auto& line : lines) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    comps.insert(j["comp"].get<std::string>());
  }
  EXPECT_EQ(comps, (std::set<std::string>{"gui", "bridge"}));
}

TEST_F(Logx, FailuresAndReopening) {
  // A folder that cannot be created: NewWith fails; a logger without a file still works.
  fs::create_directories(dir_);
  std::ofstream(dir_ / "plainfile") << "x";
  Options o;
  // A regular file sits where a folder is needed, so creating the log directory must fail.
  o.Dir = dir_ / "plainfile" / "logs";
  o.Writer = Discard();
  auto bad = NewWith("gui", o);
  ASSERT_FALSE(bad);
  // rfind at position 0 is a prefix check on the error text.
  EXPECT_EQ(bad.error().Text().rfind("logx: create log dir: ", 0), 0u) << bad.error().Text();
  o.NoFile = true;
  EXPECT_TRUE(NewWith("gui", o));

  // After Close, the next line reopens the day's file and appends.
  o.NoFile = false;
  o.Dir = dir_ / "logs";
  o.Now = clock_.AsClock();
  auto log = NewWith("gui", o).value();
  log.Info("a.one");
  EXPECT_TRUE(Close());
  log.Info("a.two");
  // With no prefix set, the file is expected to be named after the component and the fake clock's
  // day; both lines land in it.
  EXPECT_EQ(readLines(dir_ / "logs" / "gui-20250301.jsonl").size(), 2u);
}

TEST(ConnID, EightLowerHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = NewConnID();
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // Allows a few collisions among 100 random ids while still catching a fixed or barely varying
  // one.
  EXPECT_GT(seen.size(), 95u);
}

}  // namespace
}  // namespace kyt::logx
