#pragma once
// Small generated images: avatar GIFs and map preview PNGs, one colour scheme per name.

#include <string>
#include <string_view>

namespace kyt::devserver {

// A 16×16 GIF whose colours derive from `seed`.
std::string AvatarGif(std::string_view seed);
// A 64×64 PNG preview whose colours derive from `seed`.
std::string MapPng(std::string_view seed);

}  // namespace kyt::devserver
