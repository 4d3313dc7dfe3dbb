// What the tests' programs for an MSVC target need of <windows.h>: HWND as
// windows.h declares it under STRICT, a pointer to the struct HWND__, which is
// what the decorated names of qrpc_client.h encode; and the few kernel32
// functions, with their types, that the package test's MSVC caller uses.
#pragma once

struct HWND__ {
  int unused;
};
typedef struct HWND__* HWND;

typedef int BOOL;
typedef unsigned long DWORD;
typedef void* HANDLE;
#ifdef _WIN64
typedef __int64 INT_PTR;
#else
typedef int INT_PTR;
#endif

#define STD_OUTPUT_HANDLE ((DWORD)-11)

extern "C" {
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD std_handle);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* buffer, DWORD size,
                                               DWORD* written, void* overlapped);
__declspec(dllimport) char* __stdcall GetCommandLineA();
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
}
