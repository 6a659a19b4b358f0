// Any bytes as a user's CustomKeys.txt: parsed, merged into a generated file and read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/war3keys/customkeys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto sections = kyt::war3keys::parse(bytes);
  for (const auto& s : sections) (void)kyt::war3keys::slot(s.get("Buttonpos"));
  kyt::war3keys::Settings settings;
  settings.Grid = {"Q", "W", "E", "R", "A", "S", "D", "F", "Z", "X", "C", "V"};
  std::vector<kyt::war3keys::Entry> entries = {{"CmdMove", 0, -1, -1}, {"AHbu", 8, 1, 2}};
  auto text = kyt::war3keys::Generate(entries, bytes, settings);
  // The generated text holds the generated sections and every own one.
  if (kyt::war3keys::parse(text).size() < sections.size()) __builtin_trap();
  return 0;
}
