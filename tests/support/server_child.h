// A server program that the Wine tests run as another process: started,
// found by the class of its message-only window, and ended from outside. When
// it dies on its own, its exit status and Wine's report of the fault (on the
// standard error that it shares with the test) tell why.
#pragma once

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "support/process_start.h"
#include "win32/owners.h"

namespace qrpc_test {

// The exit status of a child that end_server_child had to end.
constexpr DWORD ended_status = 1;

// The Wine debug channels of a server child: errors, and exception dispatch,
// so that a fault that the child's own code or the system swallows still
// leaves a trace in the test's output. Windows ignores the variable.
constexpr wchar_t crash_report_channels[] = L"err+all,+seh";

// Returns the environment block of this process with name set to value, for
// CreateProcessW with CREATE_UNICODE_ENVIRONMENT.
inline std::vector<wchar_t> environment_with(const std::wstring& name, const std::wstring& value) {
  std::vector<wchar_t> block;
  const std::wstring prefix = name + L"=";
  wchar_t* const strings = GetEnvironmentStringsW();
  if (strings != nullptr) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      // Names compare without case on Windows.
      if (_wcsnicmp(entry, prefix.c_str(), prefix.size()) == 0) continue;
      block.insert(block.end(), entry, entry + wcslen(entry) + 1);
    }
    FreeEnvironmentStringsW(strings);
  }
  const std::wstring entry = prefix + value;
  block.insert(block.end(), entry.begin(), entry.end());
  block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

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
inline server_child start_server_child(const std::wstring& command, const std::wstring& class_name,
                                       DWORD wait_ms, HANDLE job = nullptr) {
  server_child child;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  std::vector<wchar_t> environment = environment_with(L"WINEDEBUG", crash_report_channels);
  // Suspended, so that it is in the job before it runs.
  if (!start_process(nullptr, command, FALSE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                     environment.data(), startup, started)) {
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

// Returns how a child that has ended, or is ending, went: its exit status in
// decimal and hex (an NTSTATUS such as 0xC0000005 when a fault ended it), or
// that it still runs after wait_ms.
inline std::string describe_end(const server_child& child, DWORD wait_ms) {
  const DWORD status = exit_status(child, wait_ms);
  if (status == STILL_ACTIVE) return "still running";
  char text[64];
  std::snprintf(text, sizeof text, "exit status %lu (0x%08lX)", static_cast<unsigned long>(status),
                static_cast<unsigned long>(status));
  return text;
}

}  // namespace qrpc_test
