// Entry point of the Direct3D 9 forwarding library.
// For now the DLL only loads; its features are built on top of this entry point.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
