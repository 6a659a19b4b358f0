#pragma once
// Files built into the client: the four in-game plug-ins, each under the name it has in the game
// folder.

#include <string_view>

namespace kyt::resources {

// "KYTKeys.mix": the in-game key plug-in.
std::string_view KYTKeysPlugin();
// "Rampart.dll": the enhancement plug-in.
std::string_view RampartPlugin();
// "RampartLoader.mix": the loader that brings Rampart.dll into the game.
std::string_view RampartLoader();
// "d3d9.dll": the Direct3D 9 forwarding library.
std::string_view D3D9Forwarder();

}  // namespace kyt::resources
