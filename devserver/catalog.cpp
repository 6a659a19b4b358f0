/*
 * Holds fixed catalogue tables as function-local statics, built once on first use; C++ makes that
 * initialisation thread-safe. The Find functions scan linearly and return copies, and the Valid
 * functions compare strings exactly and case-sensitively.
 */
#include "devserver/catalog.hpp"

#include <algorithm>

namespace kyt::devserver {

const std::vector<api::MapInfo>& Maps() {
  static const std::vector<api::MapInfo> maps = {
      {"echo_isles", "(2)回音群岛 Echo Isles", 2, 154312, {{"西", 1}, {"东", 1}}, 2},
      {"lost_temple", "(4)失落的神庙 Lost Temple", 4, 251906, {{"天灾", 2}, {"近卫", 2}}, 2},
      {"turtle_rock", "(4)海龟岩 Turtle Rock", 4, 232117, {{"一", 1}, {"二", 1}, {"三", 1}, {"四", 1}}, 0},
      {"twisted_meadows", "(4)扭曲草地 Twisted Meadows", 4, 243550, {{"北", 2}, {"南", 2}}, 2},
      {"ancient_isles", "(6)远古群岛 Ancient Isles", 6, 298011, {{"左", 3}, {"右", 3}}, 2},
      {"twilight_ruins", "(8)暮光废墟 Twilight Ruins", 8, 401733, {{"红队", 4}, {"蓝队", 4}}, 4},
  };
  return maps;
}

std::optional<api::MapInfo> FindMap(std::string_view name) {
  for (const auto& m : Maps()) {
    // Returns the first entry whose Name matches exactly; the display text does not count.
    if (m.Name == name) return m;
  }
  return std::nullopt;
}

const std::vector<api::Avatar>& AvatarCatalog() {
  static const std::vector<api::Avatar> avatars = [] {
    std::vector<api::Avatar> out;
    struct Race {
      const char* id;
      const char* name;
    } races[] = {{"human", "人族"}, {"orc", "兽族"}, {"nightelf", "暗夜精灵"}, {"undead", "不死族"}};
    for (const auto& r : races) {
      // Each race gets one tier-1 avatar in the "start" group that needs 0 wins.
      out.push_back({fmt::format("tier1-{}", r.id), fmt::format("{}新兵", r.name), "start", 1, 0, false});
    }
    // titles and wins are indexed by tier, so entries 0 and 1 are never read. For example, tier 3
    // for orc becomes "tier3-orc" with wins[3] = 20.
    const char* titles[] = {"", "", "老兵", "精英", "英雄", "传奇"};
    const int64_t wins[] = {0, 0, 5, 20, 50, 100};
    for (const auto& r : races) {
      for (int tier = 2; tier <= 5; ++tier) {
        out.push_back({fmt::format("tier{}-{}", tier, r.id), fmt::format("{}{}", r.name, titles[tier]), r.id, tier,
                       wins[tier], false});
      }
    }
    // The random group has only tiers 2 to 5. The catalogue totals 4 + 16 + 4 + 2 = 26 avatars.
    for (int tier = 2; tier <= 5; ++tier) {
      out.push_back({fmt::format("tier{}-random", tier), fmt::format("随机{}", titles[tier]), "random", tier,
                     wins[tier], false});
    }
    // The two cups take tiers 6 and 7, above every race tier.
    out.push_back({"cup-silver", "锦标赛银杯", "tournament", 6, 500, false});
    out.push_back({"cup-gold", "锦标赛金杯", "tournament", 7, 1000, false});
    return out;
  }();
  return avatars;
}

std::optional<api::Avatar> FindAvatar(std::string_view id) {
  for (const auto& a : AvatarCatalog()) {
    if (a.ID == id) return a;
  }
  return std::nullopt;
}

bool ValidRace(std::string_view race) {
  for (auto r : {"random", "human", "orc", "nightelf", "undead"}) {
    if (race == r) return true;
  }
  return false;
}

const std::vector<std::string>& Colors() {
  // Twelve colours; a colour's index is its slot.
  static const std::vector<std::string> colors = {"red",  "blue", "teal",      "purple",    "yellow", "orange",
                                                  "green", "pink", "gray", "lightblue", "darkgreen", "brown"};
  return colors;
}

bool ValidColor(std::string_view color) {
  return std::find(Colors().begin(), Colors().end(), color) != Colors().end();
}

// Exact, case-sensitive match.
bool ValidLevel(std::string_view level) { return level == "easy" || level == "normal" || level == "insane"; }

}  // namespace kyt::devserver
