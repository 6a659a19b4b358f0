// Any archive bytes: Open and ReadFile give a value or an error, never a crash, hang or huge allocation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/mpq/mpq.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto a = kyt::mpq::Archive::OpenMemory(std::string(reinterpret_cast<const char*>(data), size));
  if (!a) return 0;
  for (const char* name : {"Units\\HumanAbilityFunc.txt", "Units\\CommandFunc.txt", "a.txt", "f"}) {
    auto got = a->ReadFile(name);
    if (got && got->size() > kyt::mpq::kMaxFileSize) __builtin_trap();
  }
  return 0;
}
