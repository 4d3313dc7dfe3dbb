// What the tests' programs for an MSVC target need of <windows.h>, in C and
// C++: HWND as windows.h declares it under STRICT, a pointer to the struct
// HWND__, which is what the decorated names of qrpc_client.h encode; the
// message arguments of qrpc_server_c.h; and the few kernel32 functions, with
// their types, that the package test's MSVC caller and the C test server use.
#pragma once

struct HWND__ {
  int unused;
};
typedef struct HWND__* HWND;

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef void* HANDLE;
#ifdef _WIN64
typedef __int64 INT_PTR;
typedef unsigned __int64 UINT_PTR;
#else
typedef int INT_PTR;
typedef unsigned int UINT_PTR;
#endif
typedef UINT_PTR WPARAM;
typedef INT_PTR LPARAM;
#ifndef __cplusplus
// A keyword of C++; in C, stddef.h's, which this header does without.
typedef __WCHAR_TYPE__ wchar_t;
#endif

#define STD_OUTPUT_HANDLE ((DWORD)-11)

#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD std_handle);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* buffer, DWORD size,
                                               DWORD* written, void* overlapped);
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW(void);
__declspec(dllimport) void __stdcall Sleep(DWORD milliseconds);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
#ifdef __cplusplus
}
#endif
