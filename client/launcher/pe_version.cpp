/*
 * Reads the file version out of raw PE bytes without loading them. PEFileVersion checks the DOS
 * and PE signatures, finds the resource directory through the PE32 or PE32+ optional header, maps
 * RVAs to file offsets with the section table, walks the resource tree by type, name and language
 * to the first RT_VERSION data, and reads VS_FIXEDFILEINFO from it. Every read goes through
 * Reader, which returns nothing instead of reading past the buffer, so truncated or malformed
 * input ends in an error.
 */
#include "client/launcher/pe_version.hpp"

#include <cstdint>
#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace kyt::launcher {

namespace {

constexpr uint32_t kRTVersion = 16;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;

// Little-endian reads that fail instead of reading past the end.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  std::optional<uint32_t> u32(uint64_t at) const { return get(at, 4); }
  std::optional<uint32_t> u16(uint64_t at) const { return get(at, 2); }
  // at + n could overflow, so n is compared with the room left after at.
  bool has(uint64_t at, uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  std::string_view bytes(uint64_t at, uint64_t n) const { return b_.substr(at, n); }

 private:
  std::optional<uint32_t> get(uint64_t at, int n) const {
    if (!has(at, static_cast<uint64_t>(n))) return std::nullopt;
    uint32_t v = 0;
    // Assembles from the highest byte down: bytes 34 12 read as u16 give 0x1234.
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b_[at + static_cast<uint64_t>(i)]);
    return v;
  }
  std::string_view b_;
};

struct Section {
  uint32_t va, vsize, rawSize, rawPtr;
};

const Error& notPE() {
  static const Error e("not a PE file");
  return e;
}
const Error& noVersion() {
  static const Error e("no version resource");
  return e;
}

// The entry of a resource directory at `dir` whose id is `id`, or its first entry when `id` is
// empty; gives the entry's OffsetToData.
std::optional<uint32_t> entry(const Reader& r, uint64_t dir, std::optional<uint32_t> id) {
  // NumberOfNamedEntries and NumberOfIdEntries sit at 12 and 14 of the 16-byte directory header,
  // and the 8-byte entries follow it.
  auto named = r.u16(dir + 12), ids = r.u16(dir + 14);
  if (!named || !ids) return std::nullopt;
  uint32_t total = *named + *ids;
  for (uint32_t i = 0; i < total; ++i) {
    uint64_t at = dir + 16 + 8ull * i;
    auto name = r.u32(at), data = r.u32(at + 4);
    if (!name || !data) return std::nullopt;
    // A name with the high bit set is a string name and never matches an id; with no id the first
    // entry of either kind is taken.
    if (!id || (!(*name & 0x80000000) && *name == *id)) return *data;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> PEFileVersion(std::string_view bytes) {
  const Reader r(bytes);
  if (!r.has(0, 2) || r.bytes(0, 2) != "MZ") return Fail(notPE());
  auto pe = r.u32(0x3C);
  // has(*pe, 24) covers the signature and the 20-byte COFF header, so the unchecked reads of
  // section count and optional header size below stay inside.
  if (!pe || !r.has(*pe, 24) || r.bytes(*pe, 4) != std::string_view("PE\0\0", 4)) return Fail(notPE());
  const uint64_t coff = *pe + 4;
  const uint32_t sections = *r.u16(coff + 2);
  const uint32_t optSize = *r.u16(coff + 16);
  const uint64_t opt = coff + 20;
  auto magic = r.u16(opt);
  if (!magic || (*magic != 0x10B && *magic != 0x20B)) return Fail(notPE());
  const bool plus = *magic == 0x20B;
  // NumberOfRvaAndSizes sits at 92 in PE32 and 108 in PE32+, with the data directories right
  // after; the resource directory is entry 2 of 8 bytes each, hence the count of 3 and the offset
  // 16.
  auto dirCount = r.u32(opt + (plus ? 108 : 92));
  if (!dirCount || *dirCount < 3) return Fail(noVersion());
  const uint64_t dirs = opt + (plus ? 112 : 96);
  // The resource entry must lie within the optional header's stated size.
  if (dirs + 24 > opt + optSize) return Fail(noVersion());
  auto resRVA = r.u32(dirs + 16);
  if (!resRVA || *resRVA == 0) return Fail(noVersion());

  std::vector<Section> table;
  const uint64_t sectionTable = opt + optSize;
  for (uint32_t i = 0; i < sections; ++i) {
    uint64_t at = sectionTable + 40ull * i;
    auto va = r.u32(at + 12), vsize = r.u32(at + 8), rawSize = r.u32(at + 16), rawPtr = r.u32(at + 20);
    if (!va || !vsize || !rawSize || !rawPtr) return Fail(notPE());
    table.push_back({*va, *vsize, *rawSize, *rawPtr});
  }
  // Example: a section with va 0x1000, rawPtr 0x400 and rawSize 0x200 maps rva 0x1010 to 0x410,
  // while rva 0x1200 lies past the raw data and gives nothing.
  auto offsetOf = [&](uint32_t rva) -> std::optional<uint64_t> {
    for (const auto& s : table) {
      uint64_t span = std::max(s.vsize, s.rawSize);
      if (rva >= s.va && rva - s.va < span && rva - s.va < s.rawSize) return uint64_t(s.rawPtr) + (rva - s.va);
    }
    return std::nullopt;
  };

  auto root = offsetOf(*resRVA);
  if (!root) return Fail(noVersion());
  // Type, then name, then language: the first version resource of any name and language.
  uint64_t dir = *root;
  std::optional<uint32_t> want = kRTVersion;
  for (int level = 0; level < 3; ++level) {
    auto data = entry(r, dir, want);
    if (!data) return Fail(noVersion());
    bool subdir = *data & 0x80000000;
    if (level < 2 && !subdir) return Fail(noVersion());
    if (level == 2 && subdir) return Fail(noVersion());
    // OffsetToData is relative to the resource root and its high bit marks a subdirectory; the
    // leaf at level 2 is a data entry holding an RVA and a size.
    dir = *root + (*data & 0x7FFFFFFF);
    want.reset();
  }
  auto dataRVA = r.u32(dir), dataSize = r.u32(dir + 4);
  if (!dataRVA || !dataSize) return Fail(noVersion());
  auto info = offsetOf(*dataRVA);
  if (!info || !r.has(*info, *dataSize)) return Fail(noVersion());
  const Reader v(r.bytes(*info, *dataSize));

  // VS_VERSIONINFO: lengths, type, the key "VS_VERSION_INFO" in UTF-16, then the fixed
  // information at the next 4-byte boundary.
  auto valueLength = v.u16(2);
  constexpr uint64_t kFixed = 40;  // 6 + 32 bytes of key, rounded up to a multiple of 4
  // 52 bytes is the size of VS_FIXEDFILEINFO, which opens with the signature.
  if (!valueLength || *valueLength < 52 || !v.has(kFixed, 52) || *v.u32(kFixed) != kFixedSignature) {
    return Fail(noVersion());
  }
  uint32_t ms = *v.u32(kFixed + 8), ls = *v.u32(kFixed + 12);
  // Example: ms 0x0001001B and ls 0x0000CC10 give "1.27.0.52240".
  return fmt::format("{}.{}.{}.{}", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
}

}  // namespace kyt::launcher
