// Any bytes as a user's CustomKeys.txt: parsed, merged into a generated file and read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/war3keys/customkeys.hpp"
#include "internal/base/strings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto sections = kyt::war3keys::parse(bytes);
  for (const auto& s : sections) (void)kyt::war3keys::slot(s.get("Buttonpos"));
  kyt::war3keys::Settings settings;
  settings.Grid = {"Q", "W", "E", "R", "A", "S", "D", "F", "Z", "X", "C", "V"};
  std::vector<kyt::war3keys::Entry> entries = {{"CmdMove", 0, -1, -1}, {"AHbu", 8, 1, 2}};
  auto text = kyt::war3keys::Generate(entries, bytes, settings);
  // The generated text holds the two generated sections and every own one that did not merge into them.
  size_t unmerged = 0;
  for (const auto& s : sections) {
    auto id = kyt::ToLowerASCII(s.id);
    unmerged += id != "cmdmove" && id != "ahbu";
  }
  if (kyt::war3keys::parse(text).size() < 2 + unmerged) __builtin_trap();
  return 0;
}
