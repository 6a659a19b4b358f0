/*
 * Reads single files out of MPQ archives held either in an open file or in a memory buffer. Open
 * scans for the header, checks the sector size and table counts, then reads and decrypts the hash
 * and block tables into `hashes_` and `blocks_`. ReadFile resolves a name to a block entry through
 * three name hashes and linear probing, reads the stored bytes after a bounds check, derives the
 * decryption key from the base name, and then handles one of three layouts: a single unit, plain
 * sectors, or compressed sectors with an offset table. One lazily built crypt table serves both
 * hashing and decryption, and each compressed read reuses a single Inflater across its sectors.
 */
#include "internal/mpq/mpq.hpp"

#include <array>
#include <cstring>
#include <utility>

#include <bzlib.h>
#include <zlib.h>

#include "internal/base/defer.hpp"
#include "internal/base/path.hpp"

namespace kyt::mpq {

const Error ErrFileNotFound("mpq: file not found");

namespace {

// Shared cause text for truncated tables, files and bzip2 streams.
const Error ErrUnexpectedEOF("unexpected EOF");

// Bits of a block entry's flags word.
constexpr uint32_t kImplode = 0x00000100;
constexpr uint32_t kCompress = 0x00000200;
constexpr uint32_t kEncrypted = 0x00010000;
constexpr uint32_t kFixKey = 0x00020000;
constexpr uint32_t kSingleUnit = 0x01000000;
constexpr uint32_t kSectorCRC = 0x04000000;
constexpr uint32_t kExists = 0x80000000;

// Values of a hash entry's block field: an empty slot ends a probe, a deleted one is skipped and
// the probe goes on.
constexpr uint32_t kEmptySlot = 0xFFFFFFFF;
constexpr uint32_t kDeletedSlot = 0xFFFFFFFE;
// Caps both table counts; at 16 bytes per entry no table read can exceed 16 MiB.
constexpr uint32_t kMaxTableCount = 0x100000;
// The header scan gives up once it has moved past this offset.
constexpr uint64_t kHeaderSearchLimit = 0x100000;
// 512 << 22 is the largest sector size that still fits 32 bits.
constexpr uint16_t kMaxSectorShift = 22;

// Method bits in the first byte of a compressed sector; when both are set, bzip2 is undone first
// and zlib second.
constexpr uint8_t kZlib = 0x02;
constexpr uint8_t kBzip2 = 0x10;

// Assembles bytes explicitly so the result does not depend on host byte order.
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Every key the format derives from a name uses the part after the last separator.
std::string_view baseName(std::string_view name) {
  // Both separators count, so "Units\\A.txt" and "Units/A.txt" give the same base name.
  auto cut = name.find_last_of("\\/");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// A zlib decompressor that is set up once per file and reset for each sector.
class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready_) inflateEnd(&z_);
  }

  // Inflates `in` into `dst`; returns the number of bytes the stream holds, up to `want` + 1 (the
  // extra byte tells a stream that is too long).
  Result<size_t> Run(std::string_view in, char* dst, size_t want) {
    // The first call initialises the stream and later calls reset it, so no state from one sector
    // leaks into the next; the destructor ends it only if it was initialised.
    if (!ready_) {
      if (inflateInit(&z_) != Z_OK) return Fail("zlib: init failed");
      ready_ = true;
    } else if (inflateReset(&z_) != Z_OK) {
      return Fail("zlib: reset failed");
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    z_.next_out = reinterpret_cast<Bytef*>(dst);
    z_.avail_out = static_cast<uInt>(want);
    // The whole input and the whole output buffer are handed over at once, so one Z_FINISH call
    // either completes the stream or stops for want of room or input.
    int rc = inflate(&z_, Z_FINISH);
    size_t got = want - z_.avail_out;
    if (rc == Z_STREAM_END) return got;
    // Example: with want 4096 and a stream of 4097 bytes, the buffer fills, the extra byte is
    // taken and 4097 is returned, which the caller rejects as a size mismatch.
    if (rc == Z_BUF_ERROR && z_.avail_out == 0) {
      // The destination is full: one more byte means the stream is longer than wanted.
      unsigned char extra;
      z_.next_out = &extra;
      z_.avail_out = 1;
      rc = inflate(&z_, Z_FINISH);
      if (z_.avail_out == 0) return got + 1;
      if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) return got;
    } else if (rc == Z_BUF_ERROR) {
      // A short count is returned, not an error; unpackInto then fails on got != want.
      return got;  // the input ended before the stream did
    }
    // Any other outcome, such as corrupt data, is an error with zlib's message when it has one.
    return Fail("zlib: {}", z_.msg ? z_.msg : "invalid stream");
  }

 private:
  z_stream z_{};
  bool ready_ = false;
};

// The output starts at the smaller of `limit` and 64 KiB and doubles up to `limit`; once it is
// full at the limit the loop stops, so at most `limit` bytes come back, and callers treat reaching
// it as too long.
Result<std::string> decompressBzip2(std::string_view in, size_t limit) {
  bz_stream b{};
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return Fail("bzip2: init failed");
  // Ends the bzip2 stream on every return path, including the failures inside the loop.
  Defer end([&] { BZ2_bzDecompressEnd(&b); });
  std::string out(std::min<size_t>(limit, 1 << 16), '\0');
  b.next_in = const_cast<char*>(in.data());
  b.avail_in = static_cast<unsigned>(in.size());
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() >= limit) break;
      out.resize(std::min(limit, out.size() * 2));
    }
    b.next_out = out.data() + got;
    b.avail_out = static_cast<unsigned>(out.size() - got);
    int rc = BZ2_bzDecompress(&b);
    got = out.size() - b.avail_out;
    if (rc == BZ_STREAM_END) break;
    if (rc != BZ_OK) return Fail("bzip2: error {}", rc);
    // Input is used up, output room remains and the stream has not ended, so the data was cut
    // short.
    if (b.avail_in == 0 && b.avail_out > 0) return Fail("bzip2: {}", ErrUnexpectedEOF);
  }
  out.resize(got);
  return out;
}

}  // namespace

namespace detail {

// Built on first use; a function-local static is initialised once even if several threads call at
// the same time.
const std::array<uint32_t, 1280>& cryptTable() {
  static const std::array<uint32_t, 1280> table = [] {
    std::array<uint32_t, 1280> t{};
    uint32_t seed = 0x00100001;
    for (uint32_t index = 0; index < 256; ++index) {
      for (uint32_t row = 0; row < 5; ++row) {
        seed = (seed * 125 + 3) % 0x2AAAAB;
        uint32_t high = (seed & 0xFFFF) << 16;
        seed = (seed * 125 + 3) % 0x2AAAAB;
        t[index + 256 * row] = high | (seed & 0xFFFF);
      }
    }
    return t;
  }();
  return table;
}

// Upper-cases ASCII letters and turns '/' into '\\', so names match regardless of case or
// separator; `type` picks which 256-value row of the table is used.
uint32_t hashString(std::string_view name, uint32_t type) {
  const auto& t = cryptTable();
  uint32_t seed1 = 0x7FED7FED, seed2 = 0xEEEEEEEE;
  for (unsigned char ch : name) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 'a' + 'A');
    if (ch == '/') ch = '\\';
    seed1 = t[type * 256 + ch] ^ (seed1 + seed2);
    seed2 = ch + seed1 + seed2 + (seed2 << 5) + 3;
  }
  return seed1;
}

// Each decrypted word feeds the running seed and the key changes after every word, so a run must
// be decrypted from its first word in order.
void decrypt(uint32_t* words, size_t count, uint32_t key) {
  const auto& t = cryptTable();
  uint32_t seed = 0xEEEEEEEE;
  for (size_t i = 0; i < count; ++i) {
    seed += t[1024 + (key & 0xFF)];
    uint32_t word = words[i] ^ (key + seed);
    key = ((~key << 21) + 0x11111111) | (key >> 11);
    seed = word + seed + (seed << 5) + 3;
    words[i] = word;
  }
}

// The same steps as decrypt on little-endian words stored in bytes, written back in place; the
// last size % 4 bytes are never touched.
void decryptBytes(char* bytes, size_t size, uint32_t key) {
  const auto& t = cryptTable();
  uint32_t seed = 0xEEEEEEEE;
  auto* p = reinterpret_cast<unsigned char*>(bytes);
  for (size_t i = 0; i + 4 <= size; i += 4) {
    seed += t[1024 + (key & 0xFF)];
    uint32_t word = le32(p + i) ^ (key + seed);
    key = ((~key << 21) + 0x11111111) | (key >> 11);
    seed = word + seed + (seed << 5) + 3;
    p[i] = uint8_t(word);
    p[i + 1] = uint8_t(word >> 8);
    p[i + 2] = uint8_t(word >> 16);
    p[i + 3] = uint8_t(word >> 24);
  }
}

Status unpackInto(std::string_view data, size_t want, bool implode, char* dst, Inflater& zlib) {
  // At least `want` stored bytes means the data was kept uncompressed, so only the first `want`
  // are copied and no method byte is read.
  if (data.size() >= want) {
    std::memcpy(dst, data.data(), want);
    return Ok();
  }
  if (implode) return Fail("PKWARE implode is not supported");
  if (data.empty()) return Fail("empty sector");
  auto mask = static_cast<uint8_t>(data[0]);
  // Any bit besides the two supported methods rejects the sector instead of misreading it.
  if (mask & ~(kZlib | kBzip2)) return Fail("compression {:#x} is not supported", mask);
  std::string_view stream = data.substr(1);
  size_t got = 0;
  if (mask & kBzip2) {
    // Between the two steps the data is a deflate stream for `want` bytes, which is never much
    // longer than they are; a larger intermediate result is hostile.
    size_t limit = (mask & kZlib) ? 2 * want + 1024 : want + 1;
    std::string unpacked = TRY(decompressBzip2(stream, limit));
    if (mask & kZlib) {
      got = TRY(zlib.Run(unpacked, dst, want));
    } else {
      got = unpacked.size();
      std::memcpy(dst, unpacked.data(), std::min(got, want));
    }
  } else if (mask & kZlib) {
    got = TRY(zlib.Run(stream, dst, want));
  } else {
    // A method byte with neither bit leaves the bytes as they are; taking up to want + 1 lets an
    // overlong stream fail the size check below.
    got = std::min(stream.size(), want + 1);
    std::memcpy(dst, stream.data(), std::min(got, want));
  }
  // Every branch must produce exactly `want` bytes; shorter or longer output is an error.
  if (got != want) return Fail("decompressed {} bytes, want {}", got, want);
  return Ok();
}

// Unpacks one unit into a new string with its own Inflater, as a single-unit file needs.
Result<std::string> unpack(std::string_view data, size_t want, bool implode) {
  std::string out(want, '\0');
  Inflater zlib;
  TRY(unpackInto(data, want, implode, out.data(), zlib));
  return out;
}

}  // namespace detail

Result<Archive> Archive::Open(const std::filesystem::path& path) {
  // A failure to open the file returns the file system's error unwrapped; later failures carry the
  // path.
  auto f = TRY(File::Open(path));
  Archive a;
  auto size = f.Size();
  a.source_ = std::move(f);
  // The size is read before the file moves into the archive, but checked only afterwards; the
  // archive owns the file from then on.
  if (!size) return Fail("mpq {}: {}", PathUtf8(path), size.error());
  auto opened = open(std::move(a), *size);
  if (!opened) return Fail("mpq {}: {}", PathUtf8(path), opened.error());
  return opened;
}

Result<Archive> Archive::OpenMemory(std::string bytes, std::string_view name) {
  Archive a;
  uint64_t size = bytes.size();
  a.source_ = std::move(bytes);
  auto opened = open(std::move(a), size);
  if (!opened) return Fail("mpq {}: {}", name, opened.error());
  return opened;
}

// A file source reads directly; a memory source copies what lies inside the buffer, and an offset
// at or past its end gives 0 bytes, which callers report as unexpected EOF.
Result<size_t> Archive::readAt(uint64_t offset, void* out, size_t n) const {
  if (const auto* f = std::get_if<File>(&source_)) return f->ReadAt(offset, out, n);
  const auto& mem = std::get<std::string>(source_);
  if (n == 0 || offset >= mem.size()) return size_t{0};
  size_t k = std::min<uint64_t>(n, mem.size() - offset);
  std::memcpy(out, mem.data() + offset, k);
  return k;
}

Result<Archive> Archive::open(Archive a, uint64_t fileSize) {
  unsigned char h[32];
  uint64_t at = 0;
  for (;;) {
    // A read shorter than the 32-byte header ends the scan.
    size_t got = TRY(a.readAt(at, h, sizeof h));
    if (got < sizeof h) return Fail("no MPQ header");
    if (std::memcmp(h, "MPQ\x1a", 4) == 0) break;
    if (std::memcmp(h, "MPQ\x1b", 4) == 0) {
      // A user-data header names where the archive itself starts; one pointing at itself would
      // never end the search.
      uint32_t skip = le32(h + 8);
      // Otherwise the scan jumps to the offset the user-data header names and tries again there.
      if (skip == 0) return Fail("no MPQ header");
      at += skip;
      continue;
    }
    // Tested before stepping, so the last offset tried is the first multiple of 512 past the
    // limit.
    if (at > kHeaderSearchLimit) return Fail("no MPQ header");
    at += 512;
  }
  a.base_ = at;
  // Example: shift 3 gives sectors of 512 << 3 = 4096 bytes.
  uint16_t shift = le16(h + 14);
  if (shift > kMaxSectorShift) return Fail("bad sector size shift {}", shift);
  a.sectorSize_ = 512u << shift;
  uint32_t hashOffset = le32(h + 16), blockOffset = le32(h + 20);
  uint32_t hashCount = le32(h + 24), blockCount = le32(h + 28);
  // find masks slot numbers with count - 1, which spreads over every slot only for a power of two;
  // 0 passes this bit test but is rejected by the lower bound.
  bool powerOfTwo = (hashCount & (hashCount - 1)) == 0;
  if (hashCount < 1 || hashCount > kMaxTableCount || !powerOfTwo || blockCount > kMaxTableCount) {
    return Fail("bad table sizes");
  }
  a.size_ = fileSize;

  // Both tables are decrypted with the hash of a fixed table name.
  auto hashWords = TRY(a.table(hashOffset, hashCount, detail::hashString("(hash table)", 3)));
  a.hashes_.resize(hashCount);
  for (uint32_t i = 0; i < hashCount; ++i) {
    const uint32_t* w = &hashWords[i * 4];
    // Only the low 16 bits of the third word are kept as the locale.
    a.hashes_[i] = {w[0], w[1], static_cast<uint16_t>(w[2] & 0xFFFF), w[3]};
  }
  auto blockWords = TRY(a.table(blockOffset, blockCount, detail::hashString("(block table)", 3)));
  a.blocks_.resize(blockCount);
  for (uint32_t i = 0; i < blockCount; ++i) {
    const uint32_t* w = &blockWords[i * 4];
    a.blocks_[i] = {w[0], w[1], w[2], w[3]};
  }
  return a;
}

Result<std::vector<uint32_t>> Archive::table(uint32_t offset, uint32_t count, uint32_t key) const {
  size_t bytes = size_t(count) * 16;
  // Bounds before allocation: a forged count must not cost memory.
  if (base_ + offset + bytes > size_) return Fail("read table: {}", ErrUnexpectedEOF);
  std::vector<unsigned char> raw(bytes);
  auto got = readAt(base_ + offset, raw.data(), bytes);
  if (!got) return Fail("read table: {}", got.error());
  if (*got < bytes) return Fail("read table: {}", ErrUnexpectedEOF);
  std::vector<uint32_t> words(size_t(count) * 4);
  // Each 16-byte entry becomes four words, which the callers unpack as four fields.
  for (size_t i = 0; i < words.size(); ++i) words[i] = le32(&raw[i * 4]);
  detail::decrypt(words.data(), words.size(), key);
  return words;
}

// Probes from slot h0 & (n - 1) onwards, skipping deleted slots, hash mismatches and block numbers
// past the block table, and stops at the first empty slot. A match with locale 0 wins at once;
// otherwise the first match found is used. Example: with 16 slots and h0 = 35 the probe starts at
// slot 3.
const Archive::BlockEntry* Archive::find(std::string_view name) const {
  if (hashes_.empty()) return nullptr;
  uint32_t h0 = detail::hashString(name, 0), h1 = detail::hashString(name, 1), h2 = detail::hashString(name, 2);
  size_t n = hashes_.size();
  const HashEntry* chosen = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const HashEntry& e = hashes_[(h0 + i) & (n - 1)];
    if (e.block == kEmptySlot) break;
    if (e.block == kDeletedSlot || e.name1 != h1 || e.name2 != h2 || e.block >= blocks_.size()) continue;
    if (e.locale == 0) {
      chosen = &e;
      break;
    }
    if (!chosen) chosen = &e;
  }
  if (!chosen) return nullptr;
  const BlockEntry& b = blocks_[chosen->block];
  // An entry whose block lacks the exists flag counts as not found.
  return (b.flags & kExists) ? &b : nullptr;
}

bool Archive::Has(std::string_view name) const { return find(name) != nullptr; }

Result<std::string> Archive::ReadFile(std::string_view name) const {
  const BlockEntry* b = find(name);
  if (!b) return Fail(ErrFileNotFound);
  // Both sizes are capped before any buffer is allocated from them.
  if (b->size > kMaxFileSize || b->csize > kMaxFileSize) return Fail("mpq: {} too large", name);

  // The stored bytes must lie inside the archive before `stored` is allocated.
  if (base_ + b->pos + b->csize > size_) return Fail("mpq: read {}: {}", name, ErrUnexpectedEOF);
  std::string stored(b->csize, '\0');
  auto got = readAt(base_ + b->pos, stored.data(), stored.size());
  if (!got) return Fail("mpq: read {}: {}", name, got.error());
  if (*got < stored.size()) return Fail("mpq: read {}: {}", name, ErrUnexpectedEOF);

  const bool encrypted = b->flags & kEncrypted;
  const bool implode = b->flags & kImplode;
  uint32_t key = 0;
  if (encrypted) {
    // The key comes from the base name only; with kFixKey it also depends on the block's position
    // and size, so the same file stored elsewhere has a different key.
    key = detail::hashString(baseName(name), 3);
    if (b->flags & kFixKey) key = (key + b->pos) ^ b->size;
  }

  if (b->flags & kSingleUnit) {
    if (encrypted) detail::decryptBytes(stored.data(), stored.size(), key);
    // A stored size of at least the file size means the unit is not compressed; extra bytes are
    // cut off.
    if (stored.size() >= b->size) {
      stored.resize(b->size);
      return stored;
    }
    return detail::unpack(stored, b->size, implode);
  }

  // An empty file has no sectors and, as archivers write it, no sector table either.
  if (b->size == 0) return std::string();
  // Rounds up: a 10000-byte file with 4096-byte sectors has 2 full sectors plus 1 partial, so 3.
  const uint32_t sectors = b->size / sectorSize_ + (b->size % sectorSize_ != 0);
  if (!(b->flags & (kImplode | kCompress))) {
    // Plain sectors must hold the whole file, since each one is decrypted and then cut to `size`.
    if (b->csize < b->size) return Fail("mpq: {}: stored size {} is less than size {}", name, b->csize, b->size);
    if (encrypted) {
      for (uint32_t i = 0; i < sectors; ++i) {
        size_t start = size_t(i) * sectorSize_;
        size_t end = std::min<size_t>(start + sectorSize_, b->size);
        // Sector i uses key + i, so sectors decrypt independently of each other.
        detail::decryptBytes(stored.data() + start, end - start, key + i);
      }
    }
    stored.resize(b->size);
    return stored;
  }

  // One offset per sector plus one for the end of the last, and one more when a checksum entry
  // follows; 3 sectors give 4 entries, or 5 with kSectorCRC.
  const size_t entries = size_t(sectors) + 1 + ((b->flags & kSectorCRC) ? 1 : 0);
  if (stored.size() < entries * 4) return Fail("mpq: {}: short sector table", name);
  // Most files of the game data fit a few sectors; their table needs no allocation.
  std::array<uint32_t, 8> small{};
  std::vector<uint32_t> large;
  uint32_t* offsets = small.data();
  if (entries > small.size()) {
    large.resize(entries);
    offsets = large.data();
  }
  for (size_t i = 0; i < entries; ++i) {
    offsets[i] = le32(reinterpret_cast<const unsigned char*>(stored.data()) + i * 4);
  }
  // The offset table is encrypted with the file key minus one.
  if (encrypted) detail::decrypt(offsets, entries, key - 1);

  std::string out(b->size, '\0');
  Inflater zlib;
  for (uint32_t i = 0; i < sectors; ++i) {
    uint32_t start = offsets[i], end = offsets[i + 1];
    // Offsets are relative to the start of the stored data; keeping them in order and within csize
    // keeps every sector inside `stored`.
    if (end < start || end > b->csize) return Fail("mpq: {}: bad sector {}", name, i);
    char* sector = stored.data() + start;
    if (encrypted) detail::decryptBytes(sector, end - start, key + i);
    // Only the last sector can be short: for 10000 bytes in 4096-byte sectors, sector 2 wants
    // 10000 - 8192 = 1808 bytes.
    size_t want = std::min<size_t>(sectorSize_, b->size - size_t(i) * sectorSize_);
    auto unpacked = detail::unpackInto(std::string_view(sector, end - start), want, implode,
                                       out.data() + size_t(i) * sectorSize_, zlib);
    if (!unpacked) return Fail("mpq: {} sector {}: {}", name, i, unpacked.error());
  }
  return out;
}

// A file source is closed; a memory source just drops its bytes.
Status Archive::Close() {
  if (auto* f = std::get_if<File>(&source_)) return f->Close();
  std::get<std::string>(source_).clear();
  return Ok();
}

}  // namespace kyt::mpq
