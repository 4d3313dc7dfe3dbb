// The watch of the soak: whether each server still runs, its private bytes
// and its handle count, measured from outside.
// psapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <cstdio>

#include "soak.h"
#include "win32/owners.h"

namespace qrpc_soak {
namespace {

// Handle values that the count by copying looks at: far more than a server
// keeps open, and enough to show a leak of one handle per invoke.
constexpr UINT_PTR handle_probe_limit = 0x10000;
// Handle values are multiples of this.
constexpr UINT_PTR handle_step = 4;

// Returns the number of handles that process has open: what
// GetProcessHandleCount says when it counts; Wine's says 0, and then the
// values below handle_probe_limit that DuplicateHandle can copy out of
// process are counted. 0 when neither can tell.
DWORD open_handles(HANDLE process) {
  DWORD count = 0;
  if (GetProcessHandleCount(process, &count) && count != 0) return count;
  for (UINT_PTR value = handle_step; value < handle_probe_limit; value += handle_step) {
    HANDLE copy = nullptr;
    if (DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0,
                        FALSE, DUPLICATE_SAME_ACCESS)) {
      CloseHandle(copy);
      ++count;
    }
  }
  return count;
}

}  // namespace

int run_watch(const std::vector<DWORD>& pids) {
  int status = 0;
  for (const DWORD pid : pids) {
    const qrpc::unique_handle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE | SYNCHRONIZE,
                    FALSE, pid));
    if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) {
      std::printf("pid %lu running no\n", pid);
      continue;
    }
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    const DWORD handles = open_handles(process.get());
    if (!GetProcessMemoryInfo(process.get(), &counters, sizeof counters) || handles == 0) {
      std::fprintf(stderr, "watch: cannot measure process %lu, error %lu\n", pid, GetLastError());
      status = 1;
      continue;
    }
    std::printf("pid %lu running yes private %llu handles %lu\n", pid,
                static_cast<unsigned long long>(counters.PagefileUsage), handles);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace qrpc_soak
