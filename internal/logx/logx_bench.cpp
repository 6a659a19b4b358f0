// Cost of one log line: formatting alone (dropped output) and formatting plus the daily file.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "internal/logx/logx.hpp"

namespace {

using kyt::logx::Logger;

void logLines(benchmark::State& state, const Logger& log) {
  // Room, player and conn are rendered once here, so each iteration pays only for the call
  // attributes.
  auto conn = kyt::logx::With(log, "R1024", "玩家一", "0a1b2c3d");
  int64_t i = 0;
  for (auto _ : state) {
    // The token attribute puts redaction on every measured line.
    conn.Info("bridge.frame_stats", {{"frames", ++i}, {"bytes_up", 123456}, {"rtt_ms", 42}, {"token", "hidden"}});
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LineToDiscard(benchmark::State& state) {
  kyt::logx::Options o;
  o.NoFile = true;
  o.Writer = kyt::logx::Discard();
  logLines(state, kyt::logx::NewWith("bridge", o).value());
}
BENCHMARK(BM_LineToDiscard);

void BM_LineToDailyFile(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "kyt-logx-bench";
  // Starts from an empty folder so files from an earlier run do not affect this one.
  std::filesystem::remove_all(dir);
  kyt::logx::Options o;
  o.Dir = dir;
  o.Writer = kyt::logx::Discard();
  logLines(state, kyt::logx::NewWith("bridge", o).value());
  (void)kyt::logx::Close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LineToDailyFile);

void BM_DisabledLevel(benchmark::State& state) {
  kyt::logx::Options o;
  o.NoFile = true;
  o.Writer = kyt::logx::Discard();
  auto log = kyt::logx::NewWith("bridge", o).value();
  // Measures only the early return in Log for a level below the Info threshold.
  for (auto _ : state) log.Debug("bridge.packet", {{"len", 4}});
}
BENCHMARK(BM_DisabledLevel);

}  // namespace
