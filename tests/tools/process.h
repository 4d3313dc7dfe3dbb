// Child processes for the tool tests: started with pipes on their standard
// handles, their output gathered as bytes.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace qrpc_tools_test {

// Returns the Windows form of a path of the Linux file system, which Wine
// shows as drive Z:; other paths are returned as they are.
std::wstring windows_path(const std::string& path);

// Returns the command line that gives program and args to the child as its
// argv, by the quoting rules of the C runtime.
std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args);

// What a finished child left.
struct outcome {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs program with args (UTF-8), input on its standard input, and waits up
// to timeout_ms for it; a child still running then is ended. before_start, when
// set, is called with the child's process ID while the child is suspended.
outcome run(const std::wstring& program, const std::vector<std::string>& args,
            const std::string& input = std::string(), DWORD timeout_ms = 60000,
            const std::function<void(DWORD)>& before_start = nullptr);

// A child that keeps running: its standard output can be read line by line.
class running_child {
 public:
  // Starts program with args; standard input is empty, standard error is
  // this process's. Check started() afterwards.
  running_child(const std::wstring& program, const std::vector<std::string>& args);
  ~running_child();
  running_child(const running_child&) = delete;
  running_child& operator=(const running_child&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }

  // Reads one line of standard output (without its line end); false at its end.
  bool read_line(std::string& line);

  // Waits up to timeout_ms for the child to end and writes its exit code;
  // false when it is still running.
  bool wait(DWORD timeout_ms, DWORD& exit_code);

 private:
  HANDLE process_ = nullptr;
  HANDLE out_ = nullptr;
  DWORD pid_ = 0;
};

}  // namespace qrpc_tools_test
