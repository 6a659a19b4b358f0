/*
 * SeedDemo registers each of the twelve bot names as a user with a random password and adds it to
 * the lobby as a bot. It then plays four scripted games through the lobby's ordinary create, join,
 * race, ready, start, arrive and finish calls, so the statistics come from real game records.
 * After that it leaves three rooms open (waiting, against a computer, in game) and posts six lobby
 * chat lines. RunDemoLife finds the bots again by name key in the store rather than taking them
 * from SeedDemo, so it only needs those users to exist. Until its context ends, it makes a random
 * bot chat or report a latency.
 */
#include "devserver/seed.hpp"

#include <random>

#include "internal/base/encoding.hpp"
#include "internal/base/random.hpp"

namespace kyt::devserver {

namespace {

const char* kBots[] = {"月下独酌", "Grubby迷弟", "暗夜游侠", "人族无敌", "Lich王",   "兽王之心",
                       "Moon-Elf", "老狼",       "天灾军团", "剑圣_Blade", "山丘之王", "风行者"};

const char* kLines[] = {"有人来一局 2v2 吗？", "失落的神庙走起", "刚才那把太精彩了", "新人求带",
                        "今天延迟很低啊",      "谁会玩不死族？",   "gg",              "来个高手教教我开局",
                        "回音群岛 1v1 有人吗", "晚上八点约战"};

// A password nobody knows; the bots never log in, so a cheap hash is enough for it.
Result<std::string> randomPassword() {
  // 18 random bytes encode to exactly 24 Base64 characters with no padding, because 18 is a
  // multiple of 3. That length is well inside the 8-72 characters the password check allows.
  std::string raw(18, '\0');
  TRY(SecureRandom(raw.data(), raw.size()));
  return Base64Encode(raw);
}

}  // namespace

Status SeedDemo(Server& server) {
  auto& lobby = server.lobby();
  std::vector<api::User> bots;
  for (const char* name : kBots) {
    auto pw = TRY(randomPassword());
    // AddUser runs the same name and password checks as registration. Seeding a store that already
    // holds these names fails with name_taken, and SeedDemo returns that error.
    auto u = TRY(server.AddUser(name, pw, HashCost{10, 8, 1}));
    lobby.AddBot(u);
    bots.push_back(u);
  }

  // Finished games for the statistics: two quick 1v1 and 2v2 rounds.
  struct Game {
    const char* map;
    // Indexes into bots; the first one owns the room, and races pairs with players by position.
    std::vector<size_t> players;
    std::vector<const char*> races;
    int64_t winner;
  } games[] = {
      {"echo_isles", {0, 1}, {"human", "orc"}, 1},
      {"lost_temple", {2, 3, 4, 5}, {"nightelf", "human", "undead", "orc"}, 2},
      {"echo_isles", {6, 7}, {"nightelf", "random"}, 2},
      {"twisted_meadows", {0, 2, 1, 3}, {"human", "nightelf", "orc", "human"}, 1},
  };
  for (const auto& g : games) {
    auto owner = bots[g.players[0]];
    auto created = TRY(lobby.CreateRoom(owner, "", g.map, 0, false));
    auto id = created.Room.ID;
    // The owner created the room, so joining starts with the second player.
    for (size_t i = 1; i < g.players.size(); ++i) TRY(lobby.JoinRoom(bots[g.players[i]], id));
    for (size_t i = 0; i < g.players.size(); ++i) {
      TRY(lobby.SetRace(bots[g.players[i]].ID, id, g.races[i]));
      // Only the players after the owner are marked ready, as in the rooms seeded below.
      if (i > 0) TRY(lobby.SetReady(bots[g.players[i]].ID, id, true));
    }
    TRY(lobby.Start(owner.ID, id, false));
    // Every player arrives before FinishGame, taking the room through the same in-game path that
    // real players do.
    for (size_t i : g.players) lobby.Arrive(id, bots[i].ID);
    TRY(lobby.FinishGame(id, g.winner));
  }

  // Rooms in every state a visitor can see.
  auto waiting = TRY(lobby.CreateRoom(bots[8], "2v2 来人", "lost_temple", 0, true));
  TRY(lobby.JoinRoom(bots[9], waiting.Room.ID));
  TRY(lobby.SetReady(bots[9].ID, waiting.Room.ID, true));
  auto solo = TRY(lobby.CreateRoom(bots[10], "新手练习 打电脑", "echo_isles", 0, false));
  TRY(lobby.SetComputer(bots[10].ID, solo.Room.ID, 2, 0, "normal", "undead"));
  // Bots 4 and 5 are free again because their lost_temple game has finished. This room stays in
  // game, since it is started and arrived but never finished.
  auto playing = TRY(lobby.CreateRoom(bots[4], "高手对决", "echo_isles", 0, true));
  TRY(lobby.JoinRoom(bots[5], playing.Room.ID));
  TRY(lobby.SetReady(bots[5].ID, playing.Room.ID, true));
  TRY(lobby.Start(bots[4].ID, playing.Room.ID, false));
  lobby.Arrive(playing.Room.ID, bots[4].ID);
  lobby.Arrive(playing.Room.ID, bots[5].ID);

  // The first six chat lines, said by bots 0 to 5 in order.
  for (size_t i = 0; i < 6; ++i) TRY(lobby.Chat(bots[i], "lobby", kLines[i]));
  return Ok();
}

void RunDemoLife(const Context& ctx, Server& server) {
  std::mt19937 rng(std::random_device{}());
  auto& lobby = server.lobby();
  std::vector<api::User> bots;
  for (const char* name : kBots) {
    // Names with no row, or whose lookup fails, are skipped. With none found the function returns
    // at once.
    if (auto row = server.store().UserByKey(NameKey(name)); row && *row) {
      bots.push_back({(*row)->ID, (*row)->Name, (*row)->CreatedAt, (*row)->Avatar});
    }
  }
  if (bots.empty()) return;
  // Waits 8 to 17 seconds between actions, because 8 + rng() % 10 falls in 0..9 plus 8. The loop
  // ends when Sleep reports that ctx is over.
  while (Sleep(ctx, std::chrono::seconds(8 + rng() % 10))) {
    const auto& bot = bots[rng() % bots.size()];
    // Only case 0 of three chats, so about one action in three is a chat line. The rest report a
    // latency of 20 to 139 ms.
    switch (rng() % 3) {
      case 0:
        (void)lobby.Chat(bot, "lobby", kLines[rng() % std::size(kLines)]);
        break;
      default:
        lobby.Ping(bot.ID, 20 + static_cast<int64_t>(rng() % 120));
        break;
    }
  }
}

}  // namespace kyt::devserver
