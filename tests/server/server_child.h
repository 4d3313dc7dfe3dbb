// A server program run as another process by the Wine tests, found by the
// class of its message-only window.
#pragma once

#include <windows.h>

#include <string>

#include "win32/owners.h"

namespace qrpc_server_test {

// A started server: its process, its pid and its window (null when the
// window did not appear), or the error of CreateProcessW.
struct server_child {
  qrpc::unique_handle process;
  DWORD pid = 0;
  HWND window = nullptr;
  DWORD start_error = 0;
};

// Runs command and waits up to wait_ms for a window of class_name, while the
// child runs.
inline server_child start_server_child(std::wstring command, const std::wstring& class_name,
                                       DWORD wait_ms) {
  constexpr DWORD poll_ms = 20;
  server_child child;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    child.start_error = GetLastError();
    return child;
  }
  child.process.reset(started.hProcess);
  child.pid = started.dwProcessId;
  const qrpc::unique_handle thread(started.hThread);
  const ULONGLONG deadline = GetTickCount64() + wait_ms;
  while (child.window == nullptr && GetTickCount64() < deadline) {
    if (WaitForSingleObject(child.process.get(), poll_ms) == WAIT_OBJECT_0) break;
    child.window = FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr);
  }
  return child;
}

// Ends the child if it still runs (the servers ignore WM_CLOSE) and waits up
// to wait_ms for it to go.
inline void end_server_child(server_child& child, DWORD wait_ms) {
  if (!child.process) return;
  if (WaitForSingleObject(child.process.get(), 0) != WAIT_OBJECT_0) {
    TerminateProcess(child.process.get(), 1);
  }
  WaitForSingleObject(child.process.get(), wait_ms);
  child = server_child();
}

// Returns the exit status of the child once it has exited within wait_ms;
// still_active when it has not.
inline DWORD exit_status(const server_child& child, DWORD wait_ms) {
  DWORD status = STILL_ACTIVE;
  if (WaitForSingleObject(child.process.get(), wait_ms) == WAIT_OBJECT_0) {
    GetExitCodeProcess(child.process.get(), &status);
  }
  return status;
}

}  // namespace qrpc_server_test
