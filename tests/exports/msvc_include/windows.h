// What the tests' programs for an MSVC target need of <windows.h>, in C and
// C++: HWND as windows.h declares it, under STRICT (defined unless NO_STRICT
// is) a pointer to the struct HWND__, which is what the decorated names of
// qrpc_client.h encode, and a void pointer under NO_STRICT; the
// message arguments of qrpc_server_c.h; the few kernel32 and user32
// functions, with their types, that the package test's MSVC caller and the C
// test server use; and those that qrpc_client.hpp uses for its count of
// invoke numbers (with psapi.h beside this one).
#pragma once

#if !defined(NO_STRICT) && !defined(STRICT)
#define STRICT 1
#endif
#ifdef STRICT
struct HWND__ {
  int unused;
};
typedef struct HWND__* HWND;
#else
typedef void* HWND;
#endif

typedef int BOOL;
typedef long LONG;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef void* HANDLE;
#ifdef _WIN64
typedef __int64 INT_PTR;
typedef unsigned __int64 UINT_PTR;
typedef unsigned __int64 SIZE_T;
#else
typedef int INT_PTR;
typedef unsigned int UINT_PTR;
typedef unsigned long SIZE_T;
#endif
typedef UINT_PTR WPARAM;
typedef INT_PTR LPARAM;
typedef INT_PTR LRESULT;
typedef void* HINSTANCE;
typedef void* HMENU;
typedef unsigned short ATOM;
#ifndef __cplusplus
// A keyword of C++; in C, stddef.h's, which this header does without.
typedef __WCHAR_TYPE__ wchar_t;
#endif

typedef LRESULT(__stdcall* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef struct tagWNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  void* hIcon;
  void* hCursor;
  void* hbrBackground;
  const wchar_t* lpszMenuName;
  const wchar_t* lpszClassName;
  void* hIconSm;
} WNDCLASSEXW;
typedef struct tagPOINT {
  long x;
  long y;
} POINT;
typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG;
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

#define INVALID_HANDLE_VALUE ((HANDLE)(INT_PTR)-1)
#define PAGE_READWRITE 0x04
#define FILE_MAP_WRITE 0x0002
#define MEM_COMMIT 0x1000
#define ERROR_FILE_INVALID 1006L
#define ERROR_ALREADY_EXISTS 183L

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define HWND_MESSAGE ((HWND)(INT_PTR)-3)
#define CALLBACK __stdcall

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
__declspec(dllimport) DWORD __stdcall GetCurrentProcessId(void);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE object);
__declspec(dllimport) DWORD __stdcall GetLastError(void);
__declspec(dllimport) HANDLE __stdcall GetCurrentProcess(void);
__declspec(dllimport) HANDLE
    __stdcall CreateFileMappingW(HANDLE file, void* attributes, DWORD protection, DWORD size_high,
                                 DWORD size_low, const wchar_t* name);
__declspec(dllimport) void* __stdcall MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high,
                                                    DWORD offset_low, SIZE_T size);
__declspec(dllimport) BOOL __stdcall UnmapViewOfFile(const void* view);
__declspec(dllimport) SIZE_T
    __stdcall VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T size);
long _InterlockedIncrement(long volatile* addend);
__declspec(dllimport) HINSTANCE __stdcall GetModuleHandleW(const wchar_t* name);
__declspec(dllimport) ATOM __stdcall RegisterClassExW(const WNDCLASSEXW* window_class);
__declspec(dllimport) HWND
    __stdcall CreateWindowExW(DWORD ex_style, const wchar_t* class_name, const wchar_t* title,
                              DWORD style, int x, int y, int width, int height, HWND parent,
                              HMENU menu, HINSTANCE instance, void* param);
__declspec(dllimport) BOOL __stdcall DestroyWindow(HWND window);
__declspec(dllimport) LRESULT
    __stdcall DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
__declspec(dllimport) BOOL __stdcall GetMessageW(MSG* message, HWND window, UINT first, UINT last);
__declspec(dllimport) LRESULT __stdcall DispatchMessageW(const MSG* message);
__declspec(dllimport) void __stdcall PostQuitMessage(int code);
#ifdef __cplusplus
}
#endif
