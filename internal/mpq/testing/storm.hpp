#pragma once
// Archives made by StormLib, the reference MPQ implementation: fixtures for tests and the peer in
// benchmarks. StormLib's own header stays inside storm.cpp (it defines Windows-style macros).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/error.hpp"

namespace kyt::mpq::storm {

// File flags and compression methods, as the format defines them.
inline constexpr uint32_t kImplode = 0x00000100;
inline constexpr uint32_t kCompress = 0x00000200;
inline constexpr uint32_t kEncrypted = 0x00010000;
inline constexpr uint32_t kFixKey = 0x00020000;
inline constexpr uint32_t kSingleUnit = 0x01000000;
inline constexpr uint32_t kSectorCRC = 0x04000000;
inline constexpr uint32_t kZlib = 0x02;
inline constexpr uint32_t kBzip2 = 0x10;

struct FileSpec {
  std::string name;  // as stored, with "\" separators
  std::string data;
  uint32_t flags = kCompress;
  uint32_t compression = kZlib;
  uint16_t locale = 0;
};

struct Options {
  uint32_t sectorSize = 4096;
  uint32_t maxFiles = 64;
};

// Creates a version-1 archive at `path` holding `files`.
[[nodiscard]] Status Create(const std::filesystem::path& path, const std::vector<FileSpec>& files,
                            const Options& options = {});

// StormLib's reading of an archive, kept open for repeated reads.
class Reader {
 public:
  [[nodiscard]] static Result<Reader> Open(const std::filesystem::path& path);
  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&&) = delete;
  ~Reader();
  [[nodiscard]] Result<std::string> Read(const std::string& name) const;

 private:
  explicit Reader(void* h) : handle_(h) {}
  void* handle_ = nullptr;
};

}  // namespace kyt::mpq::storm
