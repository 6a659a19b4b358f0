// Entry point of the in-game key plug-in (item keys, key mappings, latency line).
// For now the DLL only loads; its features are built on top of this entry point.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
