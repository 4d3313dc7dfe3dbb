// The stack protector of this tree's Windows binaries, in a program built as
// they are (stack_guard_probe.exe): an overrun of a local buffer ends the
// process with the fail-fast status instead of returning, and each process
// draws a guard of its own, not the zero that it holds before its entry.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/process_start.h"
#include "win32/owners.h"

namespace {

// The probe, beside this test.
std::wstring probe_path() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring probe(path, length);
  return probe.substr(0, probe.find_last_of(L'\\') + 1) + L"stack_guard_probe.exe";
}

// Runs the probe with the argument and returns its exit code.
DWORD probe_exit_code(const wchar_t* argument) {
  const std::wstring probe = probe_path();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!qrpc_test::start_process(probe.c_str(), L"stack_guard_probe " + std::wstring(argument),
                                FALSE, 0, nullptr, startup, info)) {
    ADD_FAILURE() << "cannot start the probe: error " << GetLastError();
    return 0;
  }
  const qrpc::unique_handle process(info.hProcess);
  const qrpc::unique_handle thread(info.hThread);
  EXPECT_EQ(WaitForSingleObject(process.get(), INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process.get(), &code));
  return code;
}

TEST(StackGuard, OverrunOfALocalBufferFailsFast) {
  EXPECT_EQ(probe_exit_code(L"overrun"), static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN));
}

TEST(StackGuard, EachProcessDrawsItsOwnGuard) {
  const DWORD first = probe_exit_code(L"guard");
  const DWORD second = probe_exit_code(L"guard");
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
}

}  // namespace
