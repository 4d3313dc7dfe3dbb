// The stack protector's guard and its failure, which each Windows binary of
// this library defines itself (the toolchain's libssp would import
// ADVAPI32.dll for them), and the binary's entry point, which sets the guard
// before anything built with the protector runs and then runs the C
// runtime's own entry. Built without the protector: the guard changes here.
// Built once for DLLs (QRPC_STACK_GUARD_DLL) and once for programs.
#include <windows.h>

#include <cstdint>

namespace {

// splitmix64's finalizer: its shifts and odd multipliers.
constexpr unsigned first_shift = 30;
constexpr std::uint64_t first_multiplier = 0xbf58476d1ce4e5b9;
constexpr unsigned second_shift = 27;
constexpr std::uint64_t second_multiplier = 0x94d049bb133111eb;
constexpr unsigned last_shift = 31;
constexpr unsigned half_bits = 32;

// Returns the two halves as one 64-bit value.
std::uint64_t joined(std::uint32_t high, std::uint32_t low) {
  return static_cast<std::uint64_t>(high) << half_bits | low;
}

// Returns value with each of its bits spread over all of the result.
std::uint64_t mixed(std::uint64_t value) {
  value = (value ^ value >> first_shift) * first_multiplier;
  value = (value ^ value >> second_shift) * second_multiplier;
  return value ^ value >> last_shift;
}

// Returns a value that differs between processes and between starts: the
// time, the counters, the process and thread, and where the stack lies.
std::uint64_t process_entropy() {
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const std::uint64_t local = 0;
  return joined(time.dwHighDateTime, time.dwLowDateTime) ^
         static_cast<std::uint64_t>(counter.QuadPart) ^
         joined(GetCurrentProcessId(), GetCurrentThreadId()) ^ GetTickCount64() ^
         reinterpret_cast<std::uintptr_t>(&local);
}

}  // namespace

extern "C" {

// Compared by each function built with the protector on its return with the
// copy that it keeps in its frame; set once, by the entry point.
std::uintptr_t __stack_chk_guard;

// Called by a function built with the protector that finds its copy of the
// guard overwritten: ends the process at once, through the system's fast fail
// where it has one, which runs no handler of the process.
[[noreturn]] void __stack_chk_fail() {
  if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
    __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE));
  }
  TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  // Ending its own process, TerminateProcess does not return; the compiler
  // does not know that.
  __builtin_trap();
}

// Sets the guard from the process's entropy, folded to a pointer's width,
// never to the zero that it holds before.
static void set_guard() {
  const std::uint64_t value = mixed(process_entropy());
  const auto guard = static_cast<std::uintptr_t>(value ^ value >> half_bits);
  __stack_chk_guard = guard != 0 ? guard : ~guard;
}

#ifdef QRPC_STACK_GUARD_DLL
BOOL WINAPI DllMainCRTStartup(HANDLE dll, DWORD reason, LPVOID reserved);

// The DLL's entry point: sets the guard as the DLL loads, before the C
// runtime's entry runs any of it; only then, since a guard that changed
// under a live frame would fail that frame's return.
BOOL WINAPI qrpc_dll_entry(HANDLE dll, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    set_guard();
  }
  return DllMainCRTStartup(dll, reason, reserved);
}
#else
int mainCRTStartup();

// The program's entry point: sets the guard, then runs the C runtime's entry.
int qrpc_program_entry() {
  set_guard();
  return mainCRTStartup();
}
#endif
}
