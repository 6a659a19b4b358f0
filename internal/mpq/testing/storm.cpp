/*
 * Wraps StormLib to write version-1 archives from FileSpec lists with no listfile or attributes,
 * and to read files back through a Reader that owns one open archive handle. Create and
 * Reader::Read turn each StormLib failure into an Error carrying the platform's last error code.
 */
#include "internal/mpq/testing/storm.hpp"

#include <StormLib.h>

#include <utility>

namespace kyt::mpq::storm {

namespace {
Error stormError(std::string_view what) { return Errorf("StormLib {}: error {}", what, GetLastError()); }
}  // namespace

Status Create(const std::filesystem::path& path, const std::vector<FileSpec>& files, const Options& options) {
  // Any old archive at `path` is removed first so that each call starts from an empty file.
  std::filesystem::remove(path);
  SFILE_CREATE_MPQ info{};
  info.cbSize = sizeof info;
  info.dwMpqVersion = MPQ_FORMAT_VERSION_1;
  info.dwFileFlags1 = 0;  // no (listfile)
  info.dwFileFlags2 = 0;  // no (attributes)
  info.dwFileFlags3 = 0;
  info.dwSectorSize = options.sectorSize;
  info.dwMaxFileCount = options.maxFiles;
  HANDLE mpq = nullptr;
  if (!SFileCreateArchive2(path.c_str(), &info, &mpq)) return Fail(stormError("create"));
  for (const auto& f : files) {
    HANDLE h = nullptr;
    if (!SFileCreateFile(mpq, f.name.c_str(), 0, static_cast<DWORD>(f.data.size()), f.locale, f.flags, &h)) {
      SFileCloseArchive(mpq);
      return Fail(stormError("create file " + f.name));
    }
    // Empty files skip the write; SFileFinishFile runs even after a failed write so the file
    // handle is always finished before the archive closes.
    bool ok = f.data.empty() ||
              SFileWriteFile(h, f.data.data(), static_cast<DWORD>(f.data.size()), f.compression);
    ok = SFileFinishFile(h) && ok;
    if (!ok) {
      SFileCloseArchive(mpq);
      return Fail(stormError("write " + f.name));
    }
  }
  if (!SFileCloseArchive(mpq)) return Fail(stormError("close"));
  return Ok();
}

Result<Reader> Reader::Open(const std::filesystem::path& path) {
  HANDLE mpq = nullptr;
  if (!SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY | MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES, &mpq)) {
    return Fail(stormError("open"));
  }
  return Reader(mpq);
}

// The moved-from Reader is left with a null handle, so its destructor closes nothing.
Reader::Reader(Reader&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Reader::~Reader() {
  if (handle_) SFileCloseArchive(handle_);
}

Result<std::string> Reader::Read(const std::string& name) const {
  HANDLE h = nullptr;
  if (!SFileOpenFileEx(handle_, name.c_str(), SFILE_OPEN_FROM_MPQ, &h)) return Fail(stormError("open " + name));
  DWORD size = SFileGetFileSize(h, nullptr);
  std::string data(size, '\0');
  DWORD got = 0;
  // A zero-length file skips the read; otherwise a short read counts as a failure just like a
  // failed call.
  bool ok = size == 0 || SFileReadFile(h, data.data(), size, &got, nullptr);
  SFileCloseFile(h);
  if (!ok || got != size) return Fail(stormError("read " + name));
  return data;
}

}  // namespace kyt::mpq::storm
