#pragma once
// Read-only access to Warcraft III's MPQ data archives (format version 1): the encrypted hash and
// block tables, encrypted files, sector tables, zlib and bzip2. Enough to read single files.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/error.hpp"
#include "internal/base/file.hpp"

namespace kyt::mpq {

// The name is not in the archive (or its entry is not a live file).
extern const Error ErrFileNotFound;

// The limit on a file's stored and unpacked size.
inline constexpr uint32_t kMaxFileSize = 0x4000000;

// One open archive. Thread safety: after Open nothing changes, so ReadFile and Has may run from
// several threads at once; Close must not race them.
class Archive {
 public:
  // Opens the archive at `path`. When the file cannot be opened at all, the file system's error is
  // returned unchanged (Is(err, ErrNotExist) tells a missing file); every later failure is
  // "mpq <path>: <cause>".
  [[nodiscard]] static Result<Archive> Open(const std::filesystem::path& path);
  // The same for archive bytes in memory; `name` stands for the path in error texts.
  [[nodiscard]] static Result<Archive> OpenMemory(std::string bytes, std::string_view name = "memory");

  // The whole content of the named file; ErrFileNotFound when it is not there.
  [[nodiscard]] Result<std::string> ReadFile(std::string_view name) const;
  // Whether the named file is in the archive.
  bool Has(std::string_view name) const;
  // Closes the archive file.
  Status Close();

  struct HashEntry {
    uint32_t name1, name2;
    uint16_t locale;
    uint32_t block;
  };
  struct BlockEntry {
    uint32_t pos, csize, size, flags;
  };

 private:
  Archive() = default;
  static Result<Archive> open(Archive a, uint64_t size);
  Result<size_t> readAt(uint64_t offset, void* out, size_t n) const;
  Result<std::vector<uint32_t>> table(uint32_t offset, uint32_t count, uint32_t key) const;
  const BlockEntry* find(std::string_view name) const;

  std::variant<std::string, File> source_;  // archive bytes in memory, or the open file
  uint64_t size_ = 0;  // of the whole file, for bounds checks before allocating
  uint64_t base_ = 0;
  uint32_t sectorSize_ = 0;
  std::vector<HashEntry> hashes_;
  std::vector<BlockEntry> blocks_;
};

namespace detail {
// The format's table of 1280 encryption values.
const std::array<uint32_t, 1280>& cryptTable();
// The format's name hash; type 0 is the start slot, 1 and 2 the check hashes, 3 the file key.
uint32_t hashString(std::string_view name, uint32_t type);
// Decrypts 32-bit words in place.
void decrypt(uint32_t* words, size_t count, uint32_t key);
// Decrypts the whole little-endian words of `bytes` in place; a trailing remainder stays as it is.
void decryptBytes(char* bytes, size_t size, uint32_t key);
// One sector or single unit: stored whole when it has at least `want` bytes, otherwise a method
// byte (zlib 0x02, bzip2 0x10) and the compressed stream.
Result<std::string> unpack(std::string_view data, size_t want, bool implode);
}  // namespace detail

}  // namespace kyt::mpq
