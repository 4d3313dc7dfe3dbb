#include "process.h"

#include <functional>
#include <string>
#include <utility>

#include "support/process_start.h"
#include "utf.h"

namespace qrpc_tools_test {

using qrpc_tools::to_utf16;
namespace {

// Runs work on a thread of its own, or at once when no thread can be made;
// the destructor waits for it to end.
class worker {
 public:
  explicit worker(std::function<void()> work) : work_(std::move(work)) {
    thread_ = CreateThread(nullptr, 0, &worker::run, this, 0, nullptr);
    if (thread_ == nullptr) work_();
  }

  ~worker() {
    if (thread_ == nullptr) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }

  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;

 private:
  // The thread procedure: runs the worker's work.
  static DWORD WINAPI run(void* self) {
    static_cast<worker*>(self)->work_();
    return 0;
  }

  std::function<void()> work_;
  HANDLE thread_ = nullptr;
};

// One pipe, of which only the child's end is inheritable.
struct pipe_pair {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// Makes a pipe whose child end (the read end when child_reads) is
// inheritable; false on failure.
bool make_pipe(pipe_pair& p, bool child_reads) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  if (!CreatePipe(&p.read, &p.write, &inheritable, 0)) return false;
  return SetHandleInformation(child_reads ? p.write : p.read, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Closes h unless it is null, and nulls it.
void close(HANDLE& h) {
  if (h != nullptr) CloseHandle(h);
  h = nullptr;
}

// Reads everything from pipe into out until the writer closes it.
void drain(HANDLE pipe, std::string& out) {
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
}

// Starts program with the given standard handles; flags as CreateProcessW's.
bool start(const std::wstring& program, const std::vector<std::string>& args, HANDLE in, HANDLE out,
           HANDLE err, DWORD flags, PROCESS_INFORMATION& info) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  return qrpc_test::start_process(program.c_str(), command_line(program, args), TRUE, flags,
                                  nullptr, startup, info) != 0;
}

}  // namespace

std::wstring windows_path(const std::string& path) {
  std::wstring out = to_utf16(path);
  if (out.empty() || out[0] != L'/') return out;
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return L"Z:" + out;
}

std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& arg : args) {
    const std::wstring wide = to_utf16(arg);
    line += L" \"";
    std::size_t backslashes = 0;
    for (const wchar_t c : wide) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    // The closing quote follows: backslashes before it are doubled too.
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

outcome run(const std::wstring& program, const std::vector<std::string>& args,
            const std::string& input, DWORD timeout_ms,
            const std::function<void(DWORD)>& before_start) {
  outcome result;
  pipe_pair in, out, err;
  if (!make_pipe(in, true) || !make_pipe(out, false) || !make_pipe(err, false)) {
    result.exit_code = static_cast<DWORD>(-1);
    result.err =
        "(the test could not make its pipes: error " + std::to_string(GetLastError()) + ")";
    return result;
  }
  PROCESS_INFORMATION info = {};
  const DWORD flags = before_start ? CREATE_SUSPENDED : 0;
  const bool started = start(program, args, in.read, out.write, err.write, flags, info);
  const DWORD start_error = GetLastError();
  close(in.read);
  close(out.write);
  close(err.write);
  if (!started) {
    close(in.write);
    close(out.read);
    close(err.read);
    result.exit_code = static_cast<DWORD>(-1);
    result.err =
        "(the test could not start the program: error " + std::to_string(start_error) + ")";
    return result;
  }
  if (before_start) {
    before_start(info.dwProcessId);
    ResumeThread(info.hThread);
  }
  {
    // Writer and readers run at once, so no pipe fills while another waits.
    const worker writer([&] {
      DWORD n = 0;
      if (!input.empty())
        WriteFile(in.write, input.data(), static_cast<DWORD>(input.size()), &n, nullptr);
      close(in.write);
    });
    const worker out_reader([&] { drain(out.read, result.out); });
    const worker err_reader([&] { drain(err.read, result.err); });
    if (WaitForSingleObject(info.hProcess, timeout_ms) != WAIT_OBJECT_0) {
      result.timed_out = true;
      TerminateProcess(info.hProcess, 1);
      WaitForSingleObject(info.hProcess, INFINITE);
    }
  }
  GetExitCodeProcess(info.hProcess, &result.exit_code);
  close(out.read);
  close(err.read);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return result;
}

running_child::running_child(const std::wstring& program, const std::vector<std::string>& args) {
  pipe_pair out;
  if (!make_pipe(out, false)) return;
  const HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
  SetHandleInformation(null_input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION info = {};
  const bool started =
      start(program, args, null_input, out.write, GetStdHandle(STD_ERROR_HANDLE), 0, info);
  CloseHandle(null_input);
  close(out.write);
  if (!started) {
    close(out.read);
    return;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
  out_ = out.read;
}

running_child::~running_child() {
  if (process_ == nullptr) return;
  // A child that outlived its test is ended, so that none is left behind.
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
  }
  CloseHandle(process_);
  CloseHandle(out_);
}

bool running_child::read_line(std::string& line) {
  line.clear();
  char c = 0;
  DWORD n = 0;
  while (ReadFile(out_, &c, 1, &n, nullptr) && n == 1) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line += c;
  }
  return !line.empty();
}

bool running_child::wait(DWORD timeout_ms, DWORD& exit_code) {
  if (WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) return false;
  GetExitCodeProcess(process_, &exit_code);
  return true;
}

}  // namespace qrpc_tools_test
