// Cost of a big "hello": decoding 1 MiB of rooms and users into a Msg and handing it on, beside
// parsing the same bytes into a plain JSON tree.
#include <benchmark/benchmark.h>

#include "client/realtime/msg.hpp"

namespace {

// Builds a "hello" of 1300 rooms, each with three members and one computer, plus 2500 users, and
// encodes it.
std::string bigHello() {
  kyt::realtime::Msg m{.Type = "hello"};
  for (int i = 0; m.Rooms.size() < 1300; ++i) {
    kyt::api::Room r;
    r.ID = fmt::format("R{}", i);
    r.Title = fmt::format("房间 {} 一起玩", i);
    r.GameName = fmt::format("Tavro {}", i);
    r.Map = "lost_temple";
    r.MapTitle = "(4)失落的神庙 Lost Temple";
    r.MaxPlayers = 6;
    r.Owner = i * 3;
    r.State = "lobby";
    r.Teams = {{"A", 2}, {"B", 2}};
    r.Observers = 2;
    for (int k = 0; k < 3; ++k) r.Members.push_back({i * 3 + k, fmt::format("玩家{}", i * 3 + k), 1, k, k % 2 == 0, "orc", "red", "tier1-orc"});
    r.Computers.push_back({2, 1, "insane", "undead"});
    m.Rooms.push_back(std::move(r));
  }
  for (int i = 0; i < 2500; ++i) m.Users.push_back({i, fmt::format("玩家{}", i), "", "tier1-orc"});
  m.Online = 2500;
  auto text = kyt::json::Encode(m);
  return text;
}

// Built once and shared, so both benchmarks measure the same bytes.
const std::string& hello() {
  static const std::string text = bigHello();
  return text;
}

void BM_RawJsonParse(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(hello());
    benchmark::DoNotOptimize(j);
  }
  // Iterations times size lets the report show throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * hello().size()));
  state.counters["bytes"] = static_cast<double>(hello().size());
}
BENCHMARK(BM_RawJsonParse)->Unit(benchmark::kMillisecond);

void BM_DecodeAndDeliverHello(benchmark::State& state) {
  size_t rooms = 0;
  // Summing room counts gives the delivery step an observable effect; DoNotOptimize below keeps
  // the sum alive.
  auto handler = [&](const kyt::realtime::Msg& m) { rooms += m.Rooms.size(); };
  for (auto _ : state) {
    auto m = kyt::json::Decode<kyt::realtime::Msg>(hello());
    if (!m) state.SkipWithError("decode failed");
    handler(*m);
  }
  benchmark::DoNotOptimize(rooms);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * hello().size()));
}
BENCHMARK(BM_DecodeAndDeliverHello)->Unit(benchmark::kMillisecond);

}  // namespace
