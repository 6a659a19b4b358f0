// Opening an archive and reading the game's command-card data files, our reader side by side with
// StormLib on the same archives.
#include <benchmark/benchmark.h>

#include <random>

#include "internal/base/testing/temp_dir.hpp"
#include "internal/mpq/mpq.hpp"
#include "internal/mpq/testing/storm.hpp"

namespace kyt::mpq {
namespace {

using namespace storm;

std::vector<std::string> dataNames() {
  std::vector<std::string> names;
  for (const char* race : {"Human", "Orc", "Undead", "NightElf", "Neutral"}) {
    for (const char* kind : {"AbilityFunc", "UnitFunc", "UpgradeFunc"}) {
      names.push_back(std::string("Units\\") + race + kind + ".txt");
    }
  }
  for (const char* n : {"Units\\CommonAbilityFunc.txt", "Units\\ItemFunc.txt", "Units\\CommandFunc.txt"}) {
    names.push_back(n);
  }
  return names;
}

// Text like the game's data: sections of button positions and tool tips, 20 to 120 KB per file.
std::string gameText(size_t sections, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < sections; ++i) {
    s += "[A" + std::to_string(rng() % 1000) + "]\r\nButtonpos=" + std::to_string(rng() % 4) + "," +
         std::to_string(rng() % 3) + "\r\nArt=ReplaceableTextures\\CommandButtons\\BTN" + std::to_string(rng()) +
         ".blp\r\nTip=Learn |cffffcc00Skill|r - [|cffffcc00Level %d|r]\r\n\r\n";
  }
  return s;
}

struct Fixture {
  testing::TempDir dir{"kyt-mpq-bench"};
  std::vector<std::string> names = dataNames();
  std::filesystem::path path = dir / "War3Patch.mpq";
  Fixture() {
    std::vector<FileSpec> files;
    unsigned seed = 1;
    for (const auto& n : names) {
      files.push_back({n, gameText(200 + seed * 37 % 600, seed), kCompress | kEncrypted | kFixKey, kZlib});
      ++seed;
    }
    // Bulk like a real patch archive, so that the tables are realistic.
    for (int i = 0; i < 400; ++i) {
      files.push_back({"Textures\\T" + std::to_string(i) + ".blp", gameText(20, 1000 + i), kCompress, kZlib});
    }
    if (!Create(path, files, {.maxFiles = 1024})) std::abort();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OurReader(benchmark::State& state) {
  auto& f = fixture();
  size_t bytes = 0;
  for (auto _ : state) {
    auto a = Archive::Open(f.path);
    if (!a) std::abort();
    for (const auto& n : f.names) bytes += a->ReadFile(n).value().size();
    (void)a->Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_OurReader)->Unit(benchmark::kMicrosecond);

void BM_StormLib(benchmark::State& state) {
  auto& f = fixture();
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = Reader::Open(f.path);
    if (!r) std::abort();
    for (const auto& n : f.names) bytes += r->Read(n).value().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_StormLib)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kyt::mpq
