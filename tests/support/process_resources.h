// What this process holds of the resources that a leak grows: open handles
// and mapped views, counted under Wine as well as on Windows.
#pragma once

#include <windows.h>

namespace qrpc_test {

// Handle values that the count by probing looks at: far more than a test
// keeps open, and enough to show a leak of one handle per step.
constexpr UINT_PTR handle_probe_limit = 0x10000;

// Returns the number of this process's open handles: GetProcessHandleCount's
// (looked up at run time) when it counts; Wine's reports 0, and then the
// values below handle_probe_limit that name an open handle are counted.
inline DWORD open_handles() {
  using count_function = BOOL(WINAPI*)(HANDLE, PDWORD);
  const auto count = reinterpret_cast<count_function>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProcessHandleCount")));
  DWORD n = 0;
  if (count != nullptr && count(GetCurrentProcess(), &n) && n != 0) return n;
  for (UINT_PTR value = 4; value < handle_probe_limit; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++n;
  }
  return n;
}

// Returns the bytes of mapped views in this process's address space.
inline SIZE_T mapped_view_bytes() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION info;
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) != 0;
       at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
    if (info.Type == MEM_MAPPED && info.State == MEM_COMMIT) total += info.RegionSize;
  }
  return total;
}

}  // namespace qrpc_test
