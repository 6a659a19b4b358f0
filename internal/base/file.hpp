#pragma once
// Reading files: a whole file at once, and an open file read by position (several readers may share
// one File, since no read moves a shared cursor). A missing file is recognisable with ErrNotExist.

#include <cstdint>
#include <filesystem>
#include <string>

#include "internal/base/error.hpp"

namespace kyt {

// Wrapped by every error that says a file or folder does not exist.
extern const Error ErrNotExist;

// An open file for reading. Thread safety: ReadAt may be called from several threads at once.
class File {
 public:
  // Opens `path` for reading; fails with "open <path>: <reason>" (wrapping ErrNotExist when it is
  // missing).
  [[nodiscard]] static Result<File> Open(const std::filesystem::path& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to `size` bytes at `offset` into `out`; returns how many were read, fewer only at the
  // end of the file. Fails on an I/O error.
  [[nodiscard]] Result<size_t> ReadAt(uint64_t offset, void* out, size_t size) const;
  // The file's size in bytes.
  [[nodiscard]] Result<uint64_t> Size() const;
  // Closes the file; later reads fail. Closing twice is harmless.
  Status Close();

 private:
  File(std::filesystem::path path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::filesystem::path path_;
  intptr_t handle_ = -1;
};

// Creates `dir` with every missing parent; the folders created here get `perms` (on Windows only
// the read-only bit applies). Existing folders are left as they are.
[[nodiscard]] Status MakeDirs(const std::filesystem::path& dir, std::filesystem::perms perms);

// The whole content of `path`; fails like File::Open, or with "read <path>: <reason>".
[[nodiscard]] Result<std::string> ReadFile(const std::filesystem::path& path);

}  // namespace kyt
