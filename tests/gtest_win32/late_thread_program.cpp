// A GoogleTest program whose one test leaves behind a thread that has not
// started yet, as GoogleTest's own watcher thread may not have on a loaded
// machine, and returns. A second thread lets it start a moment later; as it
// gets through its start, it makes the file late_thread_started in the
// current directory, which only a main that waits for it lets happen.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "win32/owners.h"

namespace {

// How long the late thread stays suspended after the test: far longer than
// the rest of a program that does not wait for it takes to end.
constexpr DWORD late_start_ms = 300;

// The thread that the test leaves behind; 0 before.
std::atomic<DWORD> late_thread{0};

// Waits for the end of the process.
DWORD WINAPI wait_forever(void*) {
  Sleep(INFINITE);
  return 0;
}

// Lets the thread whose handle it owns, thread, start after late_start_ms.
DWORD WINAPI resume_later(void* thread) {
  const qrpc::unique_handle owned(thread);
  Sleep(late_start_ms);
  ResumeThread(owned.get());
  return 0;
}

// Makes the marker file when the late thread gets through its start.
void NTAPI mark_late_thread_start(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH || GetCurrentThreadId() != late_thread.load()) return;
  const HANDLE file = CreateFileW(L"late_thread_started", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  // Closed at once; a file not made fails the run.
  const qrpc::unique_handle marker(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

}  // namespace

extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK qrpc_test_mark_late_thread_start = mark_late_thread_start;

TEST(LateThread, StartsAfterTheTestEnds) {
  DWORD id = 0;
  qrpc::unique_handle thread(
      CreateThread(nullptr, 0, wait_forever, nullptr, CREATE_SUSPENDED, &id));
  ASSERT_TRUE(thread);
  late_thread.store(id);
  const qrpc::unique_handle resumer(
      CreateThread(nullptr, 0, resume_later, thread.get(), 0, nullptr));
  ASSERT_TRUE(resumer);
  // The resumer owns it now.
  static_cast<void>(thread.release());
}
