/*
 * Implements WriteFileAtomic with one writeTemp/replace pair per platform. writeTemp creates
 * target + suffix, writes all the data and flushes it to disk. replace then renames that file over
 * the target. A Defer in WriteFileAtomic deletes the temporary file on any failure and is
 * cancelled once the rename has consumed it.
 */
#include "internal/base/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "internal/base/defer.hpp"
#include "internal/base/path.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kyt {

namespace fs = std::filesystem;

namespace {

Error osError(std::string_view op, const fs::path& path, int code) {
  return Errorf("{} {}: {}", op, PathUtf8(path), std::error_code(code, std::generic_category()).message());
}

#ifdef _WIN32
Status writeTemp(const fs::path& tmp, std::string_view data, fs::perms) {
  FILE* f = _wfopen(tmp.c_str(), L"wb");
  if (!f) return Fail(osError("open", tmp, errno));
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size() && std::fflush(f) == 0 &&
            _commit(_fileno(f)) == 0;
  // errno is saved at once because fclose may change it; a failing fclose replaces it only when
  // nothing failed before.
  int code = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (!ok) return Fail(osError("write", tmp, code));
  return Ok();
}

Status replace(const fs::path& tmp, const fs::path& target, fs::perms perms) {
  // Without owner write permission the temporary file is made read-only before the move, so the
  // target ends up read-only.
  if ((perms & fs::perms::owner_write) == fs::perms::none) {
    SetFileAttributesW(tmp.c_str(), FILE_ATTRIBUTE_READONLY);
  }
  if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return Fail("rename {} {}: {}", PathUtf8(tmp), PathUtf8(target), ec.message());
  }
  return Ok();
}
#else
Status writeTemp(const fs::path& tmp, std::string_view data, fs::perms perms) {
  auto mode = static_cast<mode_t>(perms) & 07777;
  // O_TRUNC overwrites a temporary file left behind by an earlier failed run.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(osError("open", tmp, errno));
  Defer closeFd([&] { ::close(fd); });
  // The umask must not weaken or widen what the caller asked for.
  if (::fchmod(fd, mode) != 0) return Fail(osError("chmod", tmp, errno));
  const char* p = data.data();
  size_t left = data.size();
  // write may write less than asked or be interrupted by a signal, so the loop continues until
  // every byte is written.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError("write", tmp, errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The data reaches the disk before the rename makes it visible under the target's name.
  if (::fsync(fd) != 0) return Fail(osError("sync", tmp, errno));
  // The file is closed explicitly so that a close error is reported instead of lost in the Defer.
  closeFd.Cancel();
  if (::close(fd) != 0) return Fail(osError("close", tmp, errno));
  return Ok();
}

Status replace(const fs::path& tmp, const fs::path& target, fs::perms) {
  // The temporary file sits beside the target, so the rename stays on one file system and replaces
  // the target in one step.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    auto ec = std::error_code(errno, std::generic_category());
    return Fail("rename {} {}: {}", PathUtf8(tmp), PathUtf8(target), ec.message());
  }
  return Ok();
}
#endif

}  // namespace

Status WriteFileAtomic(const fs::path& target, std::string_view data, const AtomicWriteOptions& options) {
  fs::path tmp = target;
  tmp += options.suffix;
  // This runs on every failed path; removing a file that was never created only sets the ignored
  // error.
  Defer removeTmp([&] {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  });
  TRY(writeTemp(tmp, data, options.perms));
  TRY(replace(tmp, target, options.perms));
  removeTmp.Cancel();
  return Ok();
}

}  // namespace kyt
