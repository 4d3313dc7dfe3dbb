// The least DLL that this toolchain makes: an entry point that returns
// success. Whatever load-time work it has comes from the runtime alone, which
// makes it the yardstick for qrpc_client.dll.
#include <windows.h>

// Returns success for every notification.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
