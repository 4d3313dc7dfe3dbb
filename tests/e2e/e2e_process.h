// Starting, finding and stopping an e2e_server.exe process, for the programs
// that run beside it: the end-to-end tests, the import library caller and the
// invoke benchmark.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "program_dir.h"
#include "support/server_child.h"

namespace e2e {

// Suffixes of the class names of the server's two raw windows: one that
// handles the invoke message without writing anything, one that answers the
// benchmark's baseline exchange.
constexpr const wchar_t* silent_suffix = L".silent";
constexpr const wchar_t* baseline_suffix = L".baseline";

using qrpc_tools::program_dir;

// Returns the bitness of the running process process: 32 when it runs under
// WoW64, else the system's, which is 64 where both kinds run.
inline int process_bits(HANDLE process) {
  BOOL wow64 = FALSE;
  if (!IsWow64Process(process, &wow64)) return 0;
  return wow64 ? 32 : 64;
}

// Returns a window class name that only this process uses, made from tag.
inline std::wstring unique_class(const wchar_t* tag) {
  return L"qrpc_e2e_" + std::to_wstring(GetCurrentProcessId()) + L"_" + tag;
}

// Returns the path of the e2e_server.exe in this program's directory.
inline std::wstring own_server_exe() { return program_dir() + L"e2e_server.exe"; }

// Wine may take seconds to start a process on a busy machine.
constexpr DWORD server_start_wait_ms = 30000;
constexpr DWORD server_stop_wait_ms = 10000;

// Returns a job that ends its processes when its last handle closes; null
// when none could be made. A server in it ends when this process ends, however
// it ends: a server left running would keep the test's output open.
inline qrpc::unique_handle kill_on_close_job() {
  qrpc::unique_handle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  return job;
}

// A running e2e_server.exe with its three message-only windows; stopped by
// its destructor.
class server_process {
 public:
  // Starts the server exe (by default the one beside this program) with
  // class_name and waits for its windows; error() is empty when both succeeded.
  explicit server_process(const std::wstring& class_name,
                          const std::wstring& exe = own_server_exe())
      : job_(kill_on_close_job()),
        child_(qrpc_test::start_server_child(L"\"" + exe + L"\" " + class_name, class_name,
                                             server_start_wait_ms, job_.get())) {
    if (!child_.process) {
      error_ = "CreateProcessW(e2e_server.exe) error " + std::to_string(child_.start_error);
      return;
    }
    // The main window is made last, so once it is there all of them are.
    silent_window_ =
        FindWindowExW(HWND_MESSAGE, nullptr, (class_name + silent_suffix).c_str(), nullptr);
    baseline_window_ =
        FindWindowExW(HWND_MESSAGE, nullptr, (class_name + baseline_suffix).c_str(), nullptr);
    if (child_.window == nullptr || silent_window_ == nullptr || baseline_window_ == nullptr) {
      error_ = "e2e_server.exe did not make its windows";
    }
  }

  // Stops the server; the owners close its handles.
  ~server_process() { stop(); }

  server_process(const server_process&) = delete;
  server_process& operator=(const server_process&) = delete;

  // What went wrong while starting, the windows (null when not found), the
  // server's process ID and its process handle.
  const std::string& error() const { return error_; }
  HWND window() const { return child_.window; }
  HWND silent_window() const { return silent_window_; }
  HWND baseline_window() const { return baseline_window_; }
  DWORD pid() const { return child_.pid; }
  HANDLE process() const { return child_.process.get(); }

  // Ends the server and waits for its process to exit. It is ended from
  // outside: its window ignores WM_CLOSE, as every window_server does.
  // Idempotent.
  void stop() { qrpc_test::end_server_child(child_, server_stop_wait_ms); }

 private:
  // Where jobs cannot be nested the server runs without one and is stopped by
  // stop() alone.
  qrpc::unique_handle job_;
  qrpc_test::server_child child_;
  HWND silent_window_ = nullptr;
  HWND baseline_window_ = nullptr;
  std::string error_;
};

}  // namespace e2e
