// A second process for tests: maps the latency section and writes its four words, in decimal, to the
// file named by its argument.
#include <cstdint>
#include <cstdio>

#include "internal/winapi/section.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto s = kyt::winapi::Section::OpenExisting(L"Local\\KYTPing", 16);
  if (!s) return 3;
  const auto* w = static_cast<const volatile uint32_t*>(s->Data());
  FILE* f = std::fopen(argv[1], "w");
  if (!f) return 4;
  std::fprintf(f, "%u %u %u %u\n", w[0], w[1], w[2], w[3]);
  std::fclose(f);
  return 0;
}
