// Any bytes as a Game.dll: a version or an error, never a read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/launcher/pe_version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kyt::launcher::PEFileVersion(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
