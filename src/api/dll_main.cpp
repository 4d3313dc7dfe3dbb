#include <windows.h>

// Loading and unloading do no work: there is no global state to set up.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
