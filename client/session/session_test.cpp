/*
 * Tests the session store against a temporary folder named through KYT_HOME: a save and load round
 * trip, hand-written files, the choice of data folder and the expiry boundary. The fixture saves
 * and restores KYT_HOME so that other tests keep their environment. Checks that need the Secret
 * Service run only when KYT_EXPECT_SECRET_SERVICE is set.
 */
#include "client/session/session.hpp"

#include <gtest/gtest.h>

#include "internal/base/atomic_file.hpp"
#include "internal/base/encoding.hpp"
#include "internal/base/env.hpp"
#include "internal/base/file.hpp"
#include "internal/base/path.hpp"
#include "internal/base/testing/temp_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kyt::session {
namespace {

namespace fs = std::filesystem;

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = Getenv("KYT_HOME");
    // Points Dir() at a subfolder that does not exist yet, so Save has to create it.
    Setenv("KYT_HOME", PathUtf8(dir / "data"));
  }
  void TearDown() override { Setenv("KYT_HOME", old_); }
  testing::TempDir dir{"kyt-session"};
  std::optional<std::string> old_;
};

Saved sample() {
  return {"http://127.0.0.1:8080", "tok-ABC_123", ParseRFC3339("2027-01-02T03:04:05Z").value(), 42, "玩家"};
}

TEST_F(Session, SavesTheTokenProtectedAndLoadsItBack) {
  EXPECT_TRUE(Is(Load(), ErrNotLoggedIn));
  EXPECT_TRUE(Delete()) << "nothing to delete is no error";
  auto saved = Save(sample());
  ASSERT_TRUE(saved) << saved.error().Text();
  // A temporary file left over from an interrupted write must not block the next Save, and it must
  // be gone afterwards.
  ASSERT_TRUE(WriteFileAtomic(dir / "data" / "session.json.tmp", "stale from a crash"));
  ASSERT_TRUE(Save(sample()));
  EXPECT_FALSE(fs::exists(dir / "data" / "session.json.tmp"));

  std::string text = ReadFile(dir / "data" / "session.json").value();
  EXPECT_EQ(text.find("tok-ABC_123"), std::string::npos) << "the token is never written as it is";
  // Pins both the two-space indentation from dump(2) and the field order given by JsonFields.
  EXPECT_TRUE(text.starts_with("{\n  \"server\": \"http://127.0.0.1:8080\",\n  \"token\": \"")) << text;
  auto loaded = Load();
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(*loaded, sample());
#ifndef _WIN32
  struct stat st{};
  ASSERT_EQ(::stat((dir / "data" / "session.json").c_str(), &st), 0);
  // Checks the permissions passed to WriteFileAtomic and MakeDirs: 0600 for the file, 0700 for the
  // folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  if (Getenv("KYT_EXPECT_SECRET_SERVICE")) {
    // The token went into the Secret Service; the file only says so.
    EXPECT_TRUE(Protected());
    EXPECT_NE(text.find(Base64Encode("kyt-secret-service:v1")), std::string::npos) << text;
  }
#ifdef _WIN32
  EXPECT_TRUE(Protected());
#endif

  ASSERT_TRUE(Delete());
  EXPECT_TRUE(Is(Load(), ErrNotLoggedIn));
  if (Getenv("KYT_EXPECT_SECRET_SERVICE")) {
    // Delete called Forget, so a lookup of the marker now finds no token in the store.
    EXPECT_FALSE(Unprotect("kyt-secret-service:v1")) << "logging out removes the token from the store too";
  }
}

TEST_F(Session, ReadsPlainTokensAndRejectsBrokenFiles) {
  fs::create_directories(dir / "data");
  struct Case {
    const char* what;
    std::string text;
    const char* token;  // nullptr: not logged in
  };
  const Case cases[] = {
      {"plain token", R"({"server":"http://s","token":"plain-token","user_id":1})", "plain-token"},
      {"plain token that is Base64", R"({"server":"http://s","token":"abcd","user_id":1})", "abcd"},
      {"empty token", R"({"server":"http://s","token":""})", nullptr},
      {"not JSON", "{{", nullptr},
      {"wrong type", R"({"token":5})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileAtomic(dir / "data" / "session.json", c.text));
    auto s = Load();
    if (!c.token) {
      EXPECT_TRUE(Is(s, ErrNotLoggedIn)) << ErrText(s);
      continue;
    }
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Token, c.token);
  }
}

TEST_F(Session, DataFolderAndExpiry) {
  EXPECT_EQ(Dir().value(), dir / "data");
  // An empty KYT_HOME is skipped, which lets LOCALAPPDATA decide on every platform.
  Setenv("KYT_HOME", "");
  auto old = Getenv("LOCALAPPDATA");
  Setenv("LOCALAPPDATA", PathUtf8(dir / "local"));
  EXPECT_EQ(Dir().value(), dir / "local" / "kythall");
  Setenv("LOCALAPPDATA", old);

  Saved s = sample();
  EXPECT_TRUE(s.Expired(s.ExpiresAt)) << "the expiry instant itself is expired";
  // One microsecond before the expiry, the session still counts as valid.
  EXPECT_FALSE(s.Expired(s.ExpiresAt - std::chrono::microseconds(1)));
}

}  // namespace
}  // namespace kyt::session
