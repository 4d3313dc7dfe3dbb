// Starting a program from a Wine test. Wine fails, rarely (about once in
// 15,000 starts on a loaded machine), to start a process: the new process's
// own start-up dies before a line of the program runs ("failed to map the
// shared user data", on Wine's err channel), and CreateProcessW fails with
// ERROR_INTERNAL_ERROR. That one failure is the platform's, so it alone is
// tried again, once, and said on standard error; any other failure, and a
// program that starts and then fails, is the test's to report.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace qrpc_test {

// Calls CreateProcessW(application, command_line, ...) with these arguments,
// a second time when Wine failed to start the process the first time.
// Returns its result; GetLastError() holds the error of the last try.
inline BOOL start_process(const wchar_t* application, const std::wstring& command_line,
                          BOOL inherit_handles, DWORD flags, void* environment,
                          STARTUPINFOW& startup, PROCESS_INFORMATION& info) {
  for (int attempt = 1;; ++attempt) {
    // CreateProcessW may write into the command line.
    std::wstring line = command_line;
    if (CreateProcessW(application, &line[0], nullptr, nullptr, inherit_handles, flags, environment,
                       nullptr, &startup, &info)) {
      return TRUE;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 2) return FALSE;
    std::fprintf(stderr, "Wine failed to start %ls (CreateProcessW error %lu); starting it again\n",
                 command_line.c_str(), static_cast<unsigned long>(error));
    std::fflush(stderr);
  }
}

}  // namespace qrpc_test
