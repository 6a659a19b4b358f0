#pragma once
// Files built into the client: the four in-game plug-ins, each under the name it has in the game
// folder.

#include <string_view>

namespace kyt::resources {

// The text that every plug-in build of the client carries.
inline constexpr std::string_view kPluginBuildMark = "Tavro plug-in build";

// True when `bytes` are a plug-in file of some client build (this one or an earlier one).
inline bool IsClientPlugin(std::string_view bytes) { return bytes.find(kPluginBuildMark) != std::string_view::npos; }

// "KYTKeys.mix": the in-game key plug-in.
std::string_view KYTKeysPlugin();
// "Rampart.dll": the enhancement plug-in.
std::string_view RampartPlugin();
// "RampartLoader.mix": the loader that brings Rampart.dll into the game.
std::string_view RampartLoader();
// "d3d9.dll": the Direct3D 9 forwarding library.
std::string_view D3D9Forwarder();

}  // namespace kyt::resources
