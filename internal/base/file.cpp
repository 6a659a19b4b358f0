/*
 * Opens files for positional reading on POSIX and Windows, and turns OS failures into Errors whose
 * text names the operation and the path. Whole-file reading and folder creation are built on top.
 * A File owns one descriptor or handle stored as intptr_t, with kClosed meaning none. Moves hand
 * the handle over and leave the source closed, so only one destructor closes it. A missing-file
 * code from either platform becomes an error that wraps ErrNotExist.
 */
#include "internal/base/file.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/base/path.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kyt {

namespace fs = std::filesystem;

const Error ErrNotExist("file does not exist");

namespace {

constexpr intptr_t kClosed = -1;

Error osError(std::string_view op, const fs::path& path, std::error_code ec) {
  std::string text = fmt::format("{} {}: {}", op, PathUtf8(path), ec.message());
  // Only a no-such-file code wraps ErrNotExist, so callers can tell a missing file from other
  // failures with Is.
  if (ec == std::errc::no_such_file_or_directory) return Error::Wrap(std::move(text), {ErrNotExist});
  return Error(std::move(text));
}

#ifdef _WIN32
std::error_code lastError() {
  DWORD code = GetLastError();
  // Both codes map onto the portable errc value, so the check in osError works the same as on
  // POSIX.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return {static_cast<int>(code), std::system_category()};
}
HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
#else
std::error_code lastError() { return {errno, std::generic_category()}; }
#endif

}  // namespace

Result<File> File::Open(const fs::path& path) {
#ifdef _WIN32
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(osError("open", path, lastError()));
  return File(path, reinterpret_cast<intptr_t>(h));
#else
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(osError("open", path, lastError()));
  struct stat st{};
  // Opening a folder read-only succeeds here, so it is refused explicitly. If fstat itself fails,
  // this check is skipped and the descriptor is kept.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(osError("open", path, std::make_error_code(std::errc::is_a_directory)));
  }
  return File(path, fd);
#endif
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kClosed)) {}

File& File::operator=(File&& other) noexcept {
  // The handle held before the move is closed first so it is not leaked.
  if (this != &other) {
    (void)Close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

File::~File() { (void)Close(); }

Result<size_t> File::ReadAt(uint64_t offset, void* out, size_t size) const {
  if (handle_ == kClosed) return Fail("read {}: file is closed", PathUtf8(path_));
  auto* p = static_cast<char*>(out);
  size_t done = 0;
  while (done < size) {
#ifdef _WIN32
    OVERLAPPED at{};
    uint64_t pos = offset + done;
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    // ReadFile takes a 32-bit count, so each call is capped at 1 GiB and the loop carries on for
    // larger requests.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(handleOf(handle_), p + done, chunk, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return Fail(osError("read", path_, lastError()));
    }
#else
    ssize_t n = ::pread(static_cast<int>(handle_), p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError("read", path_, lastError()));
    }
#endif
    // End of file stops the loop with a short count: asking for 16 bytes at 5 before the end
    // returns 5.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<uint64_t> File::Size() const {
  if (handle_ == kClosed) return Fail("stat {}: file is closed", PathUtf8(path_));
#ifdef _WIN32
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handleOf(handle_), &size)) return Fail(osError("stat", path_, lastError()));
  return static_cast<uint64_t>(size.QuadPart);
#else
  struct stat st{};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return Fail(osError("stat", path_, lastError()));
  return static_cast<uint64_t>(st.st_size);
#endif
}

Status File::Close() {
  // The handle is marked closed before the OS call. A failed close is therefore not retried, and a
  // second Close returns Ok.
  intptr_t h = std::exchange(handle_, kClosed);
  if (h == kClosed) return Ok();
#ifdef _WIN32
  if (!CloseHandle(handleOf(h))) return Fail(osError("close", path_, lastError()));
#else
  if (::close(static_cast<int>(h)) != 0) return Fail(osError("close", path_, lastError()));
#endif
  return Ok();
}

Status MakeDirs(const fs::path& dir, fs::perms perms) {
  std::vector<fs::path> missing;
  std::error_code ec;
  // Walks up from dir collecting each path that does not exist yet. It stops at the first existing
  // ancestor, or at a root, whose parent is itself.
  for (fs::path at = dir; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  fs::create_directories(dir, ec);
  if (ec) return Fail("mkdir {}: {}", PathUtf8(dir), ec.message());
  // Only the collected folders get perms, and failures here are not reported.
  for (const auto& d : missing) fs::permissions(d, perms, ec);
  return Ok();
}

Result<std::string> ReadFile(const fs::path& path) {
  auto f = TRY(File::Open(path));
  uint64_t size = TRY(f.Size());
  std::string data;
  // The size is a hint: the file may grow or shrink while it is read.
  data.resize(static_cast<size_t>(size) + 1);
  size_t got = 0;
  // The buffer is one byte larger than the size hint, so a read that fills it means there may be
  // more. With size 10 the buffer is 11; reading 10 leaves got below 11, the loop ends, and the
  // string is cut to 10. Had 15 bytes been there, 11 would fill it, the buffer doubles to 22, and
  // the next read adds 4.
  for (;;) {
    size_t n = TRY(f.ReadAt(got, data.data() + got, data.size() - got));
    got += n;
    if (got < data.size()) break;
    data.resize(data.size() * 2);
  }
  data.resize(got);
  return data;
}

}  // namespace kyt
