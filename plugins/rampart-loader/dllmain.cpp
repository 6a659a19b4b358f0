// Entry point of the loader that the game starts and that brings in Rampart.dll.
// For now the DLL only loads; its features are built on top of this entry point.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
