// A stand-in for war3.exe in tests. It reads "war3-test.txt" from its working folder ("<ms> <code>"),
// writes "war3-test.out" there with the number of its arguments, sleeps and exits with the code.
#include <windows.h>

#include <cstdio>

int main(int argc, char**) {
  int ms = 0, code = 0;
  if (FILE* f = std::fopen("war3-test.txt", "r")) {
    if (std::fscanf(f, "%d %d", &ms, &code) != 2) ms = code = 0;
    std::fclose(f);
  }
  if (FILE* f = std::fopen("war3-test.out", "w")) {
    std::fprintf(f, "args=%d\n", argc - 1);
    std::fclose(f);
  }
  Sleep(static_cast<DWORD>(ms));
  return code;
}
