#pragma once
// What the platform offers: the maps with their teams and referee seats, the avatars with their
// groups, tiers and the wins that unlock them, and the value vocabularies of rooms.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api/records.hpp"

namespace kyt::devserver {

const std::vector<api::MapInfo>& Maps();
std::optional<api::MapInfo> FindMap(std::string_view name);

// The avatar catalogue. `Unlocked` is false in every entry; it depends on the user.
const std::vector<api::Avatar>& AvatarCatalog();
std::optional<api::Avatar> FindAvatar(std::string_view id);

bool ValidRace(std::string_view race);        // random, human, orc, nightelf, undead
bool ValidColor(std::string_view color);      // the twelve player colours
bool ValidLevel(std::string_view level);      // easy, normal, insane
const std::vector<std::string>& Colors();     // in slot order

}  // namespace kyt::devserver
