#pragma once
// Daily log files: prefix-YYYYMMDD.jsonl (UTC), one per folder and prefix in the whole process,
// reopened at midnight UTC with old files beyond the retention removed.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/clock.hpp"
#include "internal/base/error.hpp"

namespace kyt::logx {

// Thread safety: all members may be called from any thread.
class DailyFile {
 public:
  // The file shared by everyone who logs to `dir` with `prefix`, opened on first use; fails when
  // today's file cannot be opened (and then registers nothing).
  static Result<std::shared_ptr<DailyFile>> Open(const std::filesystem::path& dir, std::string_view prefix,
                                                  int retention, Clock now);

  // Appends one line, first switching files when the UTC date changed. A failed switch loses the
  // line and returns the error; the next line tries again.
  Status Write(std::string_view line);

  // Closes the open file, if any; a later Write reopens the day's file.
  Status CloseFile();

  DailyFile(std::filesystem::path dir, std::string prefix, int retention, Clock now);
  ~DailyFile();
  DailyFile(const DailyFile&) = delete;
  DailyFile& operator=(const DailyFile&) = delete;

 private:
  Status rotate(const std::string& day, Time now);
  void cleanUp(Time now);

  std::mutex mu_;
  const std::filesystem::path dir_;
  const std::string prefix_;
  const int retention_;
  const Clock now_;
  std::string day_;
  int fd_ = -1;
};

// Closes every daily file of the process and forgets them; returns the failed closes joined.
Status CloseAll();

}  // namespace kyt::logx
