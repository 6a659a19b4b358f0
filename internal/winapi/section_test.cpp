/*
 * Checks that a value passed to Publish can be read by a separate process. That process opens the
 * section by name and writes its four words to a file, which this test then parses.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "client/gameping/gameping.hpp"
#include "internal/base/path.hpp"
#include "internal/base/testing/temp_dir.hpp"

namespace kyt::gameping {
namespace {

// What another process sees in the section: its four words.
std::string readInOtherProcess(const std::filesystem::path& out) {
  std::wstring cmd = L"\"" + Utf8Path(KYT_PING_READER).wstring() + L"\" \"" + out.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The command line lives in a writable wstring because CreateProcessW takes a mutable buffer. A
  // failed start returns "no start", so the sscanf assertion below prints it.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return "no start";
  // The wait is capped at ten seconds. Any exit code other than 0 becomes "exit N", and 99 stands
  // when the code cannot be read.
  WaitForSingleObject(pi.hProcess, 10000);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (code != 0) return "exit " + std::to_string(code);
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PingSection, PublishedValuesReachAnotherProcess) {
  testing::TempDir dir("kyt-ping");
  ASSERT_TRUE(Publish(35));
  unsigned magic = 0, counter = 0, value = 0, reserved = 9;
  std::string seen = readInOtherProcess(dir / "a.txt");
  ASSERT_EQ(std::sscanf(seen.c_str(), "%u %u %u %u", &magic, &counter, &value, &reserved), 4) << seen;
  EXPECT_EQ(magic, 0x5054594Bu) << "the bytes K Y T P";
  EXPECT_GE(counter, 1u);  // the heartbeat may have moved it since
  EXPECT_EQ(value, 35u);
  EXPECT_EQ(reserved, 0u);

  // The value -5 is read back as 0, and the counter must have moved past the value seen by the
  // first read.
  ASSERT_TRUE(Publish(-5));
  unsigned before = counter;
  seen = readInOtherProcess(dir / "b.txt");
  ASSERT_EQ(std::sscanf(seen.c_str(), "%u %u %u %u", &magic, &counter, &value, &reserved), 4) << seen;
  EXPECT_GT(counter, before);
  EXPECT_EQ(value, 0u);
}

}  // namespace
}  // namespace kyt::gameping
