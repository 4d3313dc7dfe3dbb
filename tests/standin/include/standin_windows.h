// The part of the Win32 API that the library uses, for host builds: the same
// names, types and constants as windows.h, served by the tests' stand-in
// (control it through standin.h).
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI

typedef int BOOL;
typedef std::uint32_t DWORD;
typedef unsigned int UINT;
typedef std::int32_t LONG;
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef void* HANDLE;
// windows.h's default, under which a HWND is a pointer to struct HWND__.
#define STRICT 1
struct HWND__;
typedef HWND__* HWND;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef std::size_t SIZE_T;
typedef std::uintptr_t DWORD_PTR;
typedef DWORD_PTR* PDWORD_PTR;
typedef DWORD* LPDWORD;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _MEMORY_BASIC_INFORMATION {
  LPVOID BaseAddress;
  LPVOID AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE ((HANDLE)(std::intptr_t)-1)

#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define MEM_COMMIT 0x1000
#define MEM_RESERVE 0x2000
#define MEM_MAPPED 0x40000
#define FILE_MAP_WRITE 0x2
#define FILE_MAP_READ 0x4
#define FILE_MAP_ALL_ACCESS 0xF001F

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_USER 0x400
#define ISMEX_NOSEND 0x0
#define ISMEX_SEND 0x1
#define ISMEX_NOTIFY 0x2
#define ISMEX_CALLBACK 0x4
#define SMTO_NORMAL 0

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILE_INVALID 1006
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_TIMEOUT 1460

extern "C" {

// Returns the calling thread's last error.
DWORD WINAPI GetLastError();

// Sets the calling thread's last error.
void WINAPI SetLastError(DWORD error);

// Returns the current process ID: the window owner's while its procedure runs.
DWORD WINAPI GetCurrentProcessId();

// Tells how the message that the calling procedure handles was sent:
// ISMEX_NOSEND when called by its own thread (or not in a procedure),
// ISMEX_SEND when delivered by standin::send_from_another_thread.
DWORD WINAPI InSendMessageEx(LPVOID reserved);

// Returns the pseudo-handle that stands for the current process.
HANDLE WINAPI GetCurrentProcess();

// Returns the window's thread ID and writes its owner's process ID through
// pid (if not null); 0 for an unknown window, *pid left alone.
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD pid);

// Returns a handle to a new section of size_low bytes, or to the live section
// of that name (last error ERROR_ALREADY_EXISTS); null on failure.
HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                 DWORD size_high, DWORD size_low, LPCWSTR name);

// Returns a new handle to the live section called name, or null.
HANDLE WINAPI OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);

// Maps length bytes (0: all the rest) of a section from the offset; null on failure.
LPVOID WINAPI MapViewOfFile(HANDLE section, DWORD access, DWORD offset_high, DWORD offset_low,
                            SIZE_T length);

// Unmaps the view that starts at address.
BOOL WINAPI UnmapViewOfFile(LPCVOID address);

// Describes the view that holds address; returns the bytes written to info, or 0.
SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length);

// Writes the name of the file that the view holding address maps, truncated to
// size units, to name and returns the units written; 0 with ERROR_FILE_INVALID
// for a section of the paging file, and with ERROR_INVALID_PARAMETER when no
// view holds address. process must be GetCurrentProcess().
DWORD WINAPI GetMappedFileNameW(HANDLE process, LPVOID address, LPWSTR name, DWORD size);

// Closes a handle.
BOOL WINAPI CloseHandle(HANDLE handle);

// Runs the window's procedure and returns its result (0 for an unknown window).
LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Runs the window's procedure, writing its result through result (if not
// null); returns non-zero when the message was delivered.
LRESULT WINAPI SendMessageTimeoutW(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT flags, UINT timeout, PDWORD_PTR result);

}  // extern "C"
