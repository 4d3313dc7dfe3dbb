// What the tests' programs for an MSVC target need of <windows.h>: HWND as
// windows.h declares it under STRICT, a pointer to the struct HWND__, which is
// what the decorated names of qrpc_client.h encode; the few kernel32
// functions, with their types, that the package test's MSVC caller uses; and
// those that qrpc_client.hpp uses for its count of invoke numbers.
#pragma once

struct HWND__ {
  int unused;
};
typedef struct HWND__* HWND;

typedef int BOOL;
typedef long LONG;
typedef unsigned long DWORD;
typedef void* HANDLE;
#ifdef _WIN64
typedef __int64 INT_PTR;
typedef unsigned __int64 SIZE_T;
#else
typedef int INT_PTR;
typedef unsigned long SIZE_T;
#endif

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define INVALID_HANDLE_VALUE ((HANDLE)(INT_PTR)-1)
#define PAGE_READWRITE 0x04
#define FILE_MAP_WRITE 0x0002
#define MEM_COMMIT 0x1000

typedef struct _MEMORY_BASIC_INFORMATION {
  void* BaseAddress;
  void* AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
} MEMORY_BASIC_INFORMATION;
// As the SDK's: the compiler's intrinsic.
#define InterlockedIncrement _InterlockedIncrement

extern "C" {
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD std_handle);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* buffer, DWORD size,
                                               DWORD* written, void* overlapped);
__declspec(dllimport) char* __stdcall GetCommandLineA();
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) DWORD __stdcall GetCurrentProcessId();
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE object);
__declspec(dllimport) HANDLE
    __stdcall CreateFileMappingW(HANDLE file, void* attributes, DWORD protection, DWORD size_high,
                                 DWORD size_low, const wchar_t* name);
__declspec(dllimport) void* __stdcall MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high,
                                                    DWORD offset_low, SIZE_T size);
__declspec(dllimport) BOOL __stdcall UnmapViewOfFile(const void* view);
__declspec(dllimport) SIZE_T
    __stdcall VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T size);
long _InterlockedIncrement(long volatile* addend);
}
