// What qrpc_client.hpp needs of <psapi.h> for an MSVC target, beside the
// tests' windows.h: the kernel32 function that names a view's file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) DWORD
    __stdcall K32GetMappedFileNameW(HANDLE process, void* address, wchar_t* name, DWORD size);
#ifdef __cplusplus
}
#endif
