/*
 * Tests the MPQ reader in two ways: against archives that StormLib writes through storm::Create,
 * and against hand-built archives (RawArchive, sectored, zlibOf, bzip2Of) that forge headers,
 * tables and sectors StormLib never writes. Archives are opened from a temp file or from memory
 * with OpenMemory, and each read must return the exact bytes or the exact error text. The local
 * encrypt helper is the inverse of the reader's decryption, so forged tables pass through the
 * reader's own decryption.
 */
#include "internal/mpq/mpq.hpp"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <zlib.h>

#include <random>

#include "internal/base/atomic_file.hpp"
#include "internal/base/file.hpp"
#include "internal/base/path.hpp"
#include "internal/base/testing/temp_dir.hpp"
#include "internal/mpq/testing/storm.hpp"

namespace kyt::mpq {
namespace {

namespace fs = std::filesystem;
using namespace storm;

// Repeats one line of text until `size` bytes and cuts the last copy short, so the content
// compresses well and any size is exact.
std::string textOf(size_t size) {
  std::string s;
  while (s.size() < size) s += "[AHbu]\r\nHotkey=Q\r\nButtonpos=0,2\r\nTip=Build |cffffcc00H|ruman structures\r\n";
  s.resize(size);
  return s;
}

// Fills `size` bytes from a fixed-seed Mersenne Twister, so the noise barely compresses and is the
// same on every run.
std::string noiseOf(size_t size, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// --- Archives made by StormLib, read back byte for byte ------------------------------------------

// (StormLib reads the mask 0x12 as LZMA, so the two methods together are tested with sectors made
// here, below.)
TEST(MpqArchive, ReadsEveryStormLibFileLayout) {
  // One StormLib layout: a flag set from storm.hpp and the compression method used when the flags
  // ask for it.
  struct Case {
    const char* what;
    uint32_t flags;
    uint32_t compression;
  };
  const Case cases[] = {
      {"uncompressed sectors", 0, 0},
      {"zlib", kCompress, kZlib},
      {"bzip2", kCompress, kBzip2},
      {"sector checksums", kCompress | kSectorCRC, kZlib},
      {"single unit", kCompress | kSingleUnit, kZlib},
      {"single unit uncompressed", kSingleUnit, 0},
      {"encrypted", kCompress | kEncrypted, kZlib},
      {"encrypted with fixed key", kCompress | kEncrypted | kFixKey, kBzip2},
      {"encrypted uncompressed", kEncrypted | kFixKey, 0},
      {"encrypted single unit", kCompress | kEncrypted | kSingleUnit, kZlib},
      {"encrypted with checksums", kCompress | kEncrypted | kFixKey | kSectorCRC, kZlib},
  };
  // Sizes around the 4096-byte sector, text that compresses and noise that StormLib stores whole.
  const std::vector<std::pair<std::string, std::string>> contents = {
      {"Units\\HumanAbilityFunc.txt", textOf(10000)}, {"Units\\Noise.bin", noiseOf(9000)},
      {"Units\\Exact.txt", textOf(8192)},             {"One.txt", "x"},
      {"Units\\Mixed.bin", textOf(4096) + noiseOf(4096) + textOf(100)},
      {"Units\\Empty.txt", ""},
  };
  // One directory for all cases; each case overwrites the same test.mpq, which Create removes
  // before writing.
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FileSpec> files;
    // Every file in a case gets the same flags and method, so each layout meets each size, from
    // empty to beyond two sectors.
    for (const auto& [name, data] : contents) files.push_back({name, data, c.flags, c.compression});
    auto path = dir / "test.mpq";
    ASSERT_TRUE(Create(path, files));
    auto a = Archive::Open(path);
    ASSERT_TRUE(a) << a.error().Text();
    for (const auto& [name, data] : contents) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(a->Has(name));
      auto got = a->ReadFile(name);
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, data);
    }
    // A name absent from the hash table must give ErrFileNotFound, not a read error.
    EXPECT_TRUE(Is(a->ReadFile("Units\\Missing.txt"), ErrFileNotFound));
    EXPECT_FALSE(a->Has("Units\\Missing.txt"));
    EXPECT_TRUE(a->Close());
  }
}

TEST(MpqArchive, NamesIgnoreLetterCaseAndSeparator) {
  testing::TempDir dir;
  auto path = dir / "names.mpq";
  ASSERT_TRUE(Create(path, {{"Units\\HumanAbilityFunc.txt", "human", kCompress | kEncrypted, kZlib}}));
  auto a = Archive::Open(path);
  ASSERT_TRUE(a);
  // Lookup hashes the name after folding case and mapping "/" to "\", so all three spellings reach
  // the same entry.
  for (const char* name : {"Units\\HumanAbilityFunc.txt", "Units/humanabilityfunc.txt", "UNITS\\HUMANABILITYFUNC.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a->ReadFile(name).value_or("?"), "human");
  }
  // Only case and separator are folded: a trailing space makes a different name that is not found.
  EXPECT_FALSE(a->Has("Units\\HumanAbilityFunc.txt "));
}

TEST(MpqArchive, NeutralCopyWinsOverLocalisedOne) {
  testing::TempDir dir;
  // Both orders, so that the neutral copy lies first and second in the probe sequence.
  for (bool neutralFirst : {true, false}) {
    SCOPED_TRACE(neutralFirst);
    FileSpec neutral{"Units\\CommandFunc.txt", "neutral", kCompress, kZlib, 0};
    FileSpec german{"Units\\CommandFunc.txt", "deutsch", kCompress, kZlib, 0x407};
    auto path = dir / "locale.mpq";
    // The same name is written twice with locales 0 and 0x407, so both copies share one hash and
    // sit in neighbouring slots.
    ASSERT_TRUE(Create(path, neutralFirst ? std::vector{neutral, german} : std::vector{german, neutral}));
    auto a = Archive::Open(path);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ReadFile("Units\\CommandFunc.txt").value_or("?"), "neutral");
  }
  // A localised copy alone is still found.
  auto path = dir / "only.mpq";
  // With only the nonzero-locale copy present, the lookup falls back to it instead of reporting
  // the file missing.
  ASSERT_TRUE(Create(path, {{"Units\\CommandFunc.txt", "deutsch", kCompress, kZlib, 0x407}}));
  auto a = Archive::Open(path);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ReadFile("Units\\CommandFunc.txt").value_or("?"), "deutsch");
}

TEST(MpqArchive, FindsTheHeaderBehindOtherBytes) {
  testing::TempDir dir;
  auto plain = dir / "plain.mpq";
  ASSERT_TRUE(Create(plain, {{"a.txt", textOf(5000), kCompress | kEncrypted | kFixKey, kZlib}}));
  // The bytes of a plain archive, to be written again behind each prefix below.
  std::string archive = ReadFile(plain).value();

  std::string userData(0x600, 'u');
  userData.replace(0, 4, "MPQ\x1b");
  // Bytes 8 to 11 hold a little-endian offset: 00 06 00 00 reads as 0x600, which is where the
  // archive starts, right after this block.
  userData[8] = 0x00, userData[9] = 0x06, userData[10] = 0, userData[11] = 0;  // archive at 0x600

  struct Case {
    const char* what;
    std::string prefix;
    bool opens;
  };
  // A prefix of 0x100200 bytes is still found, and one of 0x100400 bytes is not, which pins the
  // end of the header search.
  const Case cases[] = {
      {"at the start", "", true},
      {"behind a user-data header", userData, true},
      {"at the last offset searched", std::string(0x100200, 'x'), true},
      {"beyond the search", std::string(0x100400, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = dir / "prefixed.mpq";
    ASSERT_TRUE(WriteFileAtomic(path, c.prefix + archive));
    auto a = Archive::Open(path);
    if (!c.opens) {
      ASSERT_FALSE(a);
      // A header past the search reads as "no MPQ header", naming the path.
      EXPECT_EQ(a.error().Text(), "mpq " + PathUtf8(path) + ": no MPQ header");
      continue;
    }
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(a->ReadFile("a.txt").value_or("?"), textOf(5000));
  }
}

TEST(MpqArchive, MissingFileKeepsTheFileSystemError) {
  testing::TempDir dir;
  auto a = Archive::Open(dir / "War3Patch.mpq");
  ASSERT_FALSE(a);
  EXPECT_TRUE(Is(a.error(), ErrNotExist));
  // A missing file keeps the file system's error (Is ErrNotExist) and its "open " text instead of
  // an MPQ error.
  EXPECT_EQ(a.error().Text().rfind("open ", 0), 0u) << a.error().Text();
}

// Every prefix of a real archive opens or fails cleanly, and what opens reads files or fails.
TEST(MpqArchive, TruncatedArchivesFailCleanly) {
  testing::TempDir dir;
  auto path = dir / "t.mpq";
  ASSERT_TRUE(Create(path, {{"a.txt", textOf(6000), kCompress | kEncrypted, kZlib},
                            {"b.txt", textOf(300), kCompress | kSingleUnit, kBzip2}}));
  std::string archive = ReadFile(path).value();
  // Each length from 0 up to one byte short of the whole archive; most prefixes fail in Open, and
  // those that open must not return wrong data.
  for (size_t n = 0; n < archive.size(); ++n) {
    auto a = Archive::OpenMemory(archive.substr(0, n));
    if (!a) continue;
    for (const char* name : {"a.txt", "b.txt"}) {
      auto got = a->ReadFile(name);
      if (got) {
        // A read that succeeds on a prefix must still give the full size; a short or partial file
        // counts as a failure.
        EXPECT_EQ(got->size(), std::string(name) == "a.txt" ? 6000u : 300u);
      }
    }
  }
}

// --- Archives built here, for what StormLib never writes ------------------------------------------

void encrypt(uint32_t* words, size_t count, uint32_t key) {
  // The inverse of the format's decryption: the seed advances with the plain word.
  const auto& table = detail::cryptTable();
  // The seed starts at the same constant as decryption and gains one crypt-table word, chosen by
  // the key's low byte, per word.
  uint32_t seed = 0xEEEEEEEE;
  for (size_t i = 0; i < count; ++i) {
    seed += table[1024 + (key & 0xFF)];
    uint32_t plain = words[i];
    words[i] = plain ^ (key + seed);
    // The key rotates in the same way on every word, so the encrypted word depends on the key and
    // on every earlier plain word.
    key = ((~key << 21) + 0x11111111) | (key >> 11);
    seed = plain + seed + (seed << 5) + 3;
  }
}

// Writes `v` little-endian at byte `at`; the string must already hold at least at + 4 bytes.
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// One file as it lies in the archive: `stored` is copied verbatim and `size` is the length the
// block table claims once unpacked.
struct RawFile {
  std::string name;
  std::string stored;
  uint32_t size;
  uint32_t flags;
  uint32_t csize = 0;  // forged stored size, 0 for the real one
};

// Builds a version-1 archive byte by byte: the 32-byte header, then each file's stored bytes, then
// the encrypted hash and block tables.
struct RawArchive {
  std::vector<RawFile> files;
  // The count written to the header; the table actually built uses it only when it lies in
  // 1..4096.
  uint32_t hashCount = 16;
  uint32_t blockCount = UINT32_MAX;  // the number of files unless forged
  // The sector size is 512 shifted by this, so the default 3 gives the 4096-byte sectors that the
  // stored-data cases split on.
  uint16_t shift = 3;

  // The header and table offsets are patched in only after the file data is appended, since they
  // are where the data ends.
  std::string Build() const {
    std::string out(32, '\0');
    out.replace(0, 4, "MPQ\x1a");
    // Header size 32 at byte 4; the shift goes in bytes 14 and 15, and the table offsets and
    // counts in 16 to 31 below.
    put32(out, 4, 32);
    out[14] = static_cast<char>(shift);
    out[15] = static_cast<char>(shift >> 8);
    std::vector<uint32_t> blocks;
    for (const auto& f : files) {
      blocks.insert(blocks.end(), {static_cast<uint32_t>(out.size()), f.csize ? f.csize : static_cast<uint32_t>(f.stored.size()), f.size,
                                   f.flags | 0x80000000});
      out += f.stored;
    }
    // An out-of-range count still builds 16 slots, so a header can claim 0x100000 entries while
    // the file holds 16, giving "read table: unexpected EOF".
    uint32_t slots = hashCount >= 1 && hashCount <= 4096 ? hashCount : 16;
    std::vector<uint32_t> hashes(size_t(slots) * 4, 0xFFFFFFFF);
    for (uint32_t i = 0; i < files.size(); ++i) {
      // Linear probing from the name's slot hash; a slot whose fourth word is 0xFFFFFFFF is free,
      // the same marker the reader stops on.
      uint32_t at = detail::hashString(files[i].name, 0) % slots;
      while (hashes[at * 4 + 3] != 0xFFFFFFFF) at = (at + 1) % slots;
      hashes[at * 4] = detail::hashString(files[i].name, 1);
      hashes[at * 4 + 1] = detail::hashString(files[i].name, 2);
      hashes[at * 4 + 2] = 0;
      // Words 0 and 1 are the two name hashes the reader compares, word 2 is left at 0 and word 3
      // is the block index.
      hashes[at * 4 + 3] = i;
    }
    // Each table is encrypted with the hash of its fixed name, so the reader can decrypt it
    // without any key in the file.
    encrypt(hashes.data(), hashes.size(), detail::hashString("(hash table)", 3));
    encrypt(blocks.data(), blocks.size(), detail::hashString("(block table)", 3));
    put32(out, 16, static_cast<uint32_t>(out.size()));
    for (uint32_t w : hashes) out += std::string(4, '\0'), put32(out, out.size() - 4, w);
    put32(out, 20, static_cast<uint32_t>(out.size()));
    for (uint32_t w : blocks) out += std::string(4, '\0'), put32(out, out.size() - 4, w);
    put32(out, 24, hashCount);
    // The default UINT32_MAX writes the real file count; any other value forges it, including 0.
    put32(out, 28, blockCount == UINT32_MAX ? static_cast<uint32_t>(files.size()) : blockCount);
    return out;
  }
};

// A sector table followed by the sectors.
std::string sectored(const std::vector<std::string>& sectors) {
  // The table holds one more offset than there are sectors, each counted from the start of the
  // stored data: sectors of 10 and 20 bytes give 12, 22, 42.
  std::string out(4 * (sectors.size() + 1), '\0');
  uint32_t at = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < sectors.size(); ++i) {
    put32(out, 4 * i, at);
    at += static_cast<uint32_t>(sectors[i].size());
  }
  // The last offset is the end of the final sector, so each sector's length is the difference of
  // neighbouring offsets.
  put32(out, 4 * sectors.size(), at);
  for (const auto& s : sectors) out += s;
  return out;
}

std::string zlibOf(const std::string& data) {
  // Level 9 into a buffer of compressBound size, then trimmed to the length compress2 reports.
  uLongf n = compressBound(data.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(n);
  return out;
}

std::string bzip2Of(const std::string& data) {
  // Room for the data plus one percent plus 600 bytes, enough for bzip2's growth on input that
  // does not compress.
  unsigned n = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  std::string out(n, '\0');
  BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9, 0, 0);
  out.resize(n);
  return out;
}

TEST(MpqArchive, RejectsBadHeaders) {
  struct Case {
    const char* what;
    uint32_t hashCount;
    uint32_t blockCount;
    uint16_t shift;
    const char* error;  // empty: opens
  };
  const Case cases[] = {
      {"no hash entries", 0, 1, 3, "bad table sizes"},
      {"hash entries not a power of two", 3, 1, 3, "bad table sizes"},
      {"too many hash entries", 0x200000, 1, 3, "bad table sizes"},
      {"too many block entries", 16, 0x100001, 3, "bad table sizes"},
      {"hash table beyond the file", 0x100000, 1, 3, "read table: unexpected EOF"},
      {"block table beyond the file", 16, 0x100000, 3, "read table: unexpected EOF"},
      {"sector size overflows", 16, 1, 23, "bad sector size shift 23"},
      {"no block entries", 16, 0, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One 3-byte uncompressed file, so only the header fields differ between cases.
    RawArchive raw{{{"a.txt", "abc", 3, 0}}, c.hashCount, c.blockCount, c.shift};
    auto a = Archive::OpenMemory(raw.Build(), "x.mpq");
    // An empty error string marks a case that must open.
    if (*c.error) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().Text(), std::string("mpq x.mpq: ") + c.error);
    } else {
      ASSERT_TRUE(a) << a.error().Text();
      EXPECT_TRUE(Is(a->ReadFile("a.txt"), ErrFileNotFound));
    }
  }
  // Forty zero bytes hold no signature at any offset searched.
  EXPECT_EQ(ErrText(Archive::OpenMemory(std::string(40, '\0'))), "mpq memory: no MPQ header");
  // A user-data header that points at itself.
  std::string loop(64, '\0');
  loop.replace(0, 4, "MPQ\x1b");
  // The user-data header's offset field is 0, so following it lands on the same header; the search
  // must not loop and ends in "no MPQ header".
  EXPECT_EQ(ErrText(Archive::OpenMemory(loop)), "mpq memory: no MPQ header");
}

TEST(MpqArchive, RejectsBadStoredData) {
  const std::string text = textOf(5000);  // two sectors of 4096 and 904 bytes
  const std::string a = text.substr(0, 4096), b = text.substr(4096);
  std::string badTable = sectored({"\x02" + zlibOf(a), "\x02" + zlibOf(b)});
  // The second offset becomes 2, below the first offset of 12, so sector 0 would end before it
  // starts.
  put32(badTable, 4, 2);  // the second sector starts before the first
  std::string pastEnd = sectored({"\x02" + zlibOf(a), "\x02" + zlibOf(b)});
  // The end offset becomes 1 MiB, past the stored data, so it is sector 1 that is rejected.
  put32(pastEnd, 8, 1 << 20);

  struct Case {
    const char* what;
    RawFile file;
    const char* error;  // empty: reads back `text`
  };
  // 5000 bytes at 4096 per sector give two sectors and a 12-byte sector table; a sector stored at
  // its full length is read as raw bytes, any shorter one starts with a method byte.
  const Case cases[] = {
      {"sectors compressed", {"f", sectored({"\x02" + zlibOf(a), "\x10" + bzip2Of(b)}), 5000, kCompress}, ""},
      {"a whole sector is taken without a method byte", {"f", sectored({a, "\x02" + zlibOf(b)}), 5000, kCompress}, ""},
      {"implode with whole sectors", {"f", sectored({a, b}), 5000, kImplode}, ""},
      {"implode with a packed sector",
       {"f", sectored({a, "\x02" + zlibOf(b)}), 5000, kImplode},
       "mpq: f sector 1: PKWARE implode is not supported"},
      {"unknown method", {"f", sectored({a, "\x08" + b.substr(2)}), 5000, kCompress},
       "mpq: f sector 1: compression 0x8 is not supported"},
      {"empty sector", {"f", sectored({a, ""}), 5000, kCompress}, "mpq: f sector 1: empty sector"},
      {"short result", {"f", sectored({a, "\x02" + zlibOf(b.substr(1))}), 5000, kCompress},
       "mpq: f sector 1: decompressed 903 bytes, want 904"},
      {"long result", {"f", sectored({a, "\x02" + zlibOf(b + "x")}), 5000, kCompress},
       "mpq: f sector 1: decompressed 905 bytes, want 904"},
      {"broken zlib stream", {"f", sectored({a, "\x02" + std::string(50, 'z')}), 5000, kCompress},
       "mpq: f sector 1: zlib: incorrect header check"},
      {"short sector table", {"f", std::string(8, '\0'), 5000, kCompress}, "mpq: f: short sector table"},
      {"sector table out of order", {"f", badTable, 5000, kCompress}, "mpq: f: bad sector 0"},
      {"sector beyond the data", {"f", pastEnd, 5000, kCompress}, "mpq: f: bad sector 1"},
      {"uncompressed but shorter than its size", {"f", a, 5000, 0}, "mpq: f: stored size 4096 is less than size 5000"},
      {"too large", {"f", "", 0x4000001, kCompress}, "mpq: f too large"},
      {"stored data beyond the archive", {"f", a + b, 5000, 0, 1 << 20}, "mpq: read f: unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is the only file, at block index 0, under the name "f".
    RawArchive raw{{c.file}};
    auto archive = Archive::OpenMemory(raw.Build());
    ASSERT_TRUE(archive) << archive.error().Text();
    auto got = archive->ReadFile("f");
    if (*c.error) {
      EXPECT_EQ(ErrText(got), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, text);
    }
  }

}

TEST(MpqUnpack, MethodsAndLengths) {
  const std::string data = textOf(3000);
  struct Case {
    const char* what;
    std::string packed;
    const char* error;
  };
  const Case cases[] = {
      {"zlib", "\x02" + zlibOf(data), ""},
      {"bzip2", "\x10" + bzip2Of(data), ""},
      {"bzip2 then zlib", "\x12" + bzip2Of(zlibOf(data)), ""},
      {"no method", std::string(1, '\0') + data.substr(0, 2998), "decompressed 2998 bytes, want 3000"},
      {"broken bzip2", "\x10" + std::string(40, 'B'), "bzip2: error -5"},
      {"truncated bzip2", "\x10" + bzip2Of(data).substr(0, 30), "bzip2: unexpected EOF"},
      {"several unknown bits", "\xE2" + zlibOf(data), "compression 0xe2 is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Unpacks one sector to exactly `data.size()` bytes; the method byte 0x12 holds both zlib and
    // bzip2 bits, and bzip2 is undone first, which is why the data is bzip2 of zlib.
    auto got = detail::unpack(c.packed, data.size(), false);
    if (*c.error) {
      EXPECT_EQ(ErrText(got), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, data);
    }
  }
}

TEST(MpqCrypto, DecryptsWholeWordsOnly) {
  std::string plain = "abcdefghij";  // two words and a remainder of two bytes
  std::string cipher = plain;
  uint32_t words[2];
  std::memcpy(words, cipher.data(), 8);
  encrypt(words, 2, 0x1234);
  std::memcpy(cipher.data(), words, 8);
  ASSERT_NE(cipher.substr(0, 8), plain.substr(0, 8));
  // decryptBytes takes the byte length, decrypts the two whole words and leaves the last two bytes
  // as they are.
  detail::decryptBytes(cipher.data(), cipher.size(), 0x1234);
  EXPECT_EQ(cipher, plain);
  // The format's published hash of the hash table's name.
  EXPECT_EQ(detail::hashString("(hash table)", 3), 0xC3AF3770u);
  EXPECT_EQ(detail::hashString("(block table)", 3), 0xEC83B3A3u);
}

}  // namespace
}  // namespace kyt::mpq
