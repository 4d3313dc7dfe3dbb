// GoogleTest's main for the Windows test programs: it returns only once every
// other thread of the process has got through its start, which the thread's
// DLL_THREAD_ATTACH marks. GoogleTest itself starts a thread as the tests
// begin, the watcher of the main thread's thread-local values; a program whose
// tests take a millisecond can reach its end while that thread is still
// starting, on a loaded machine. Ending a process then is harmless on Windows,
// but 32-bit Wine 8 dies of SIGSEGV: the end's signal to the starting thread
// runs Wine's handler before that thread's TLS segment register has been set.

#include <windows.h>
// windows.h above the rest: tlhelp32.h needs its types.
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include "win32/owners.h"

namespace {

// How long main waits for the threads still starting. A thread that a test
// left suspended never starts, and main returns all the same.
constexpr ULONGLONG thread_start_wait_ms = 10000;
// How long main sleeps between two looks at the process's threads.
constexpr DWORD thread_start_poll_ms = 1;
// How many started threads are recorded at once; a thread beyond them counts
// as still starting, so that main waits for it as long as the bound allows.
constexpr int max_started_threads = 1024;

// The IDs of the threads that have got through their start and not ended,
// without a destructor: threads start and end while the program's statics
// are destroyed.
SRWLOCK started_lock = SRWLOCK_INIT;
DWORD started_threads[max_started_threads];
int started_count = 0;

// Returns the index of thread in started_threads, or started_count when it is
// not there; started_lock is held.
int started_index(DWORD thread) {
  int i = 0;
  while (i < started_count && started_threads[i] != thread) ++i;
  return i;
}

// Records the start and the end of each thread but the first.
void NTAPI record_thread(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH) return;
  const DWORD thread = GetCurrentThreadId();
  AcquireSRWLockExclusive(&started_lock);
  const int i = started_index(thread);
  if (reason == DLL_THREAD_ATTACH && i == started_count && started_count < max_started_threads) {
    started_threads[started_count++] = thread;
  } else if (reason == DLL_THREAD_DETACH && i < started_count) {
    started_threads[i] = started_threads[--started_count];
  }
  ReleaseSRWLockExclusive(&started_lock);
}

// Returns whether thread has got through its start.
bool has_started(DWORD thread) {
  AcquireSRWLockShared(&started_lock);
  const bool started = started_index(thread) < started_count;
  ReleaseSRWLockShared(&started_lock);
  return started;
}

// Returns whether every thread of this process but the calling one has got
// through its start; true when the threads cannot be listed.
bool other_threads_started() {
  const HANDLE raw = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  const qrpc::unique_handle snapshot(raw == INVALID_HANDLE_VALUE ? nullptr : raw);
  if (!snapshot) return true;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self &&
        !has_started(entry.th32ThreadID)) {
      return false;
    }
  }
  return true;
}

// Returns once every other thread of this process has got through its start,
// or after thread_start_wait_ms.
void wait_for_thread_starts() {
  const ULONGLONG deadline = GetTickCount64() + thread_start_wait_ms;
  while (!other_threads_started() && GetTickCount64() < deadline) Sleep(thread_start_poll_ms);
}

}  // namespace

// Among the C runtime's TLS callbacks, which the loader calls as each thread
// starts and ends, after the thread's own set-up.
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK qrpc_test_record_thread = record_thread;

// Runs the tests and returns their result once no thread is still starting.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  wait_for_thread_starts();
  return result;
}
