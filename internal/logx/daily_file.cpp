/*
 * Keeps one append-only descriptor per folder and prefix, shared process-wide through a registry
 * keyed on the absolute file stem. Open normalizes the folder and returns the registered object or
 * opens today's file before registering a new one. Write compares the UTC date on every line and
 * calls rotate, which closes the old descriptor, creates the folder, opens the new file and then
 * runs cleanUp to delete dated files past the retention. Each object's mutex guards its descriptor
 * and day, and CloseAll closes them all and empties the registry.
 */
#include "internal/logx/daily_file.hpp"

#include <cerrno>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "internal/base/path.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kyt::logx {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

std::string errnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

// Creates parents first, stopping at a folder that already exists; EEXIST is accepted so a folder
// made meanwhile elsewhere still counts, and the final check rejects a file that holds the name.
Status mkdirAll(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return Ok();
  // The comparison ends the recursion at a root such as "/", whose parent is itself.
  if (dir.has_parent_path() && dir.parent_path() != dir) TRY(mkdirAll(dir.parent_path()));
#ifdef _WIN32
  int rc = ::_wmkdir(dir.c_str());
#else
  int rc = ::mkdir(dir.c_str(), 0755);
#endif
  if (rc != 0 && errno != EEXIST) return Fail("mkdir {}: {}", PathUtf8(dir), errnoText(errno));
  if (!fs::is_directory(dir, ec)) return Fail("mkdir {}: not a directory", PathUtf8(dir));
  return Ok();
}

int openAppend(const fs::path& p) {
#ifdef _WIN32
  // Append mode sends every write to the current end of the file; the no-inherit and close-on-exec
  // flags keep the descriptor out of child processes.
  return ::_wopen(p.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
  return ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
}

int closeFd(int fd) {
#ifdef _WIN32
  return ::_close(fd);
#else
  return ::close(fd);
#endif
}

// A write may take fewer bytes than asked, so the loop drops what was written and continues until
// nothing is left.
Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
#ifdef _WIN32
    int n = ::_write(fd, data.data(), static_cast<unsigned>(data.size()));
#else
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n < 0) return Fail("logx: write log file: {}", errnoText(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// YYYYMMDD as a date, when the text is exactly that.
std::optional<sys_days> parseDay(std::string_view s) {
  // Digits 0 to 3 build the year, 4 and 5 the month and 6 and 7 the day; a month of 13 or a day
  // past the month's end fails d.ok().
  if (s.size() != 8) return std::nullopt;
  int v[3] = {0, 0, 0};
  for (size_t i = 0; i < 8; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    int& part = v[i < 4 ? 0 : i < 6 ? 1 : 2];
    part = part * 10 + (s[i] - '0');
  }
  year_month_day d{year{v[0]}, month{static_cast<unsigned>(v[1])}, day{static_cast<unsigned>(v[2])}};
  if (!d.ok()) return std::nullopt;
  return sys_days{d};
}

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<DailyFile>> files;
};

// A function-local static, built on first use and kept for the life of the process.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

DailyFile::DailyFile(fs::path dir, std::string prefix, int retention, Clock now)
    : dir_(std::move(dir)), prefix_(std::move(prefix)), retention_(retention), now_(std::move(now)) {}

DailyFile::~DailyFile() {
  if (fd_ >= 0) closeFd(fd_);
}

Result<std::shared_ptr<DailyFile>> DailyFile::Open(const fs::path& dir, std::string_view prefix, int retention,
                                                   Clock now) {
  std::error_code ec;
  // When absolute fails the given path is normalized as it is.
  fs::path abs = fs::absolute(dir, ec).lexically_normal();
  if (ec) abs = dir.lexically_normal();
  // Normalizing "logs/" leaves an empty filename, so the trailing separator is dropped and "logs"
  // and "logs/" give one key.
  if (!abs.has_filename() && abs.has_parent_path() && abs != abs.root_path()) abs = abs.parent_path();
  std::string key = PathUtf8(abs / Utf8Path(prefix));

  auto& reg = registry();
  std::lock_guard lock(reg.mu);
  // An existing entry wins, so the retention and clock of later callers are not used.
  if (auto it = reg.files.find(key); it != reg.files.end()) return it->second;
  auto file = std::make_shared<DailyFile>(abs, std::string(prefix), retention, std::move(now));
  {
    // rotate expects mu_ held; the object is not yet registered, so a failure returns before any
    // other caller can see it.
    std::lock_guard fileLock(file->mu_);
    Time t = NowFrom(file->now_);
    TRY(file->rotate(FormatDateUTC(t), t));
  }
  reg.files.emplace(std::move(key), file);
  return file;
}

Status DailyFile::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  Time t = NowFrom(now_);
  std::string today = FormatDateUTC(t);
  // The fd_ check covers a CloseFile in between: the next line reopens the same day's file.
  if (today != day_ || fd_ < 0) TRY(rotate(today, t));
  return writeAll(fd_, line);
}

Status DailyFile::CloseFile() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return Ok();
  int rc = closeFd(fd_);
  // Reset before checking the result so a failed close is never retried on the same descriptor.
  fd_ = -1;
  if (rc != 0) return Fail("logx: close {}: {}", PathUtf8(dir_ / Utf8Path(prefix_ + "-" + day_ + ".jsonl")), errnoText(errno));
  return Ok();
}

Status DailyFile::rotate(const std::string& day, Time now) {
  if (fd_ >= 0) {
    // The old close result is dropped and fd_ reset first, so if opening fails below, the next
    // Write tries again.
    closeFd(fd_);
    fd_ = -1;
  }
  if (auto st = mkdirAll(dir_); !st) return Fail("logx: create log dir: {}", st.error());
  fs::path name = dir_ / Utf8Path(fmt::format("{}-{}.jsonl", prefix_, day));
  int fd = openAppend(name);
  if (fd < 0) return Fail("logx: open log file: {}", Errorf("open {}: {}", PathUtf8(name), errnoText(errno)));
  fd_ = fd;
  day_ = day;
  // Cleanup runs only when a file is opened, that is, once per new day and on each reopen.
  cleanUp(now);
  return Ok();
}

void DailyFile::cleanUp(Time now) {
  // With retention 14, files dated more than 14 days before today's UTC date go; one dated exactly
  // 14 days earlier stays, since the test below is strictly less.
  sys_days cutoff = floor<days>(now) - days{retention_};
  std::string head = prefix_ + "-";
  std::error_code ec;
  // Any listing error ends the scan without reporting it.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = PathUtf8(it->path().filename());
    // Names need the prefix, a dash and .jsonl with a valid eight-digit date between; files of any
    // other shape are skipped.
    if (name.size() < head.size() + 6 || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - 6, 6, ".jsonl") != 0) {
      continue;
    }
    auto date = parseDay(std::string_view(name).substr(head.size(), name.size() - head.size() - 6));
    if (date && *date < cutoff) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// All entries are dropped even when some closes fail, so a later Open creates fresh objects;
// loggers still holding an old object reopen through it on their next Write.
Status CloseAll() {
  auto& reg = registry();
  std::lock_guard lock(reg.mu);
  std::vector<Error> failures;
  for (auto& [key, file] : reg.files) {
    if (auto st = file->CloseFile(); !st) failures.push_back(st.error());
  }
  reg.files.clear();
  if (failures.empty()) return Ok();
  return Fail(Error::Join(std::move(failures)));
}

}  // namespace kyt::logx
