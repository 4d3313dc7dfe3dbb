// A server program that the Wine tests run as another process: started,
// found by the class of its message-only window, and ended from outside.
#pragma once

#include <string>

#include "win32/owners.h"

namespace qrpc_test {

// The exit status of a child that end_server_child had to end.
constexpr DWORD ended_status = 1;

// A started server: its process, its pid and its window (null when the
// window did not appear), or the error of CreateProcessW.
struct server_child {
  qrpc::unique_handle process;
  DWORD pid = 0;
  HWND window = nullptr;
  DWORD start_error = 0;
};

// Looks for a window of class_name until it appears, the child exits or
// wait_ms is over; null when it did not appear.
inline HWND wait_for_window(const server_child& child, const std::wstring& class_name,
                            DWORD wait_ms) {
  constexpr DWORD poll_ms = 20;
  const ULONGLONG deadline = GetTickCount64() + wait_ms;
  for (;;) {
    const HWND found = FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr);
    if (found != nullptr) return found;
    if (GetTickCount64() >= deadline) return nullptr;
    if (WaitForSingleObject(child.process.get(), poll_ms) == WAIT_OBJECT_0) return nullptr;
  }
}

// Runs command, in job when job is not null, and waits up to wait_ms for a
// window of class_name while the child runs.
inline server_child start_server_child(std::wstring command, const std::wstring& class_name,
                                       DWORD wait_ms, HANDLE job = nullptr) {
  server_child child;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  // Suspended, so that it is in the job before it runs.
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &started)) {
    child.start_error = GetLastError();
    return child;
  }
  child.process.reset(started.hProcess);
  child.pid = started.dwProcessId;
  const qrpc::unique_handle thread(started.hThread);
  if (job != nullptr) AssignProcessToJobObject(job, child.process.get());
  ResumeThread(thread.get());
  child.window = wait_for_window(child, class_name, wait_ms);
  return child;
}

// Ends the child with ended_status if it still runs (the servers ignore
// WM_CLOSE) and waits up to wait_ms for it to go. The child keeps its handle,
// so its exit status stays readable.
inline void end_server_child(const server_child& child, DWORD wait_ms) {
  if (!child.process) return;
  if (WaitForSingleObject(child.process.get(), 0) != WAIT_OBJECT_0) {
    TerminateProcess(child.process.get(), ended_status);
  }
  WaitForSingleObject(child.process.get(), wait_ms);
}

// Returns the exit status of the child once it has exited within wait_ms;
// STILL_ACTIVE when it has not.
inline DWORD exit_status(const server_child& child, DWORD wait_ms) {
  DWORD status = STILL_ACTIVE;
  if (WaitForSingleObject(child.process.get(), wait_ms) == WAIT_OBJECT_0) {
    GetExitCodeProcess(child.process.get(), &status);
  }
  return status;
}

}  // namespace qrpc_test
