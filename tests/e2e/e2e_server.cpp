// The server of the end-to-end tests and of the invoke benchmark. Its command
// line is one window class name C, and it makes three message-only windows:
//   C           the server helper's window, with the methods below;
//   C.silent    handles the invoke message and writes nothing;
//   C.baseline  answers the baseline exchange of baseline_frame.h.
// It serves until its process is ended.
//
// Methods: "echo" and "echo\0nul\0" answer with the params as result; "fail7"
// with server error 7 and the params as result; "noresult" with error 0 and no
// result; "slow" sleeps the params' decimal number of milliseconds, then
// echoes.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "baseline_frame.h"
#include "e2e_process.h"
#include "protocol/naming.h"
#include "qrpc_server.h"
#include "win32/owners.h"

namespace {

using qrpc::server::reply;
using qrpc::server::request;

// Returns the params as the result, viewed rather than copied, with server
// error 0.
reply echo(const request& r) { return reply::viewing(r.params); }

// Returns the decimal number that the bytes spell; 0 when they are no number.
DWORD decimal_ms(const qrpc::server::bytes& bytes) {
  DWORD value = 0;
  for (const unsigned char c : bytes) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Returns the methods of the helper's window.
qrpc::server::method_table methods() {
  return {
      {"echo", echo},
      {std::string("echo\0nul\0", 9), echo},
      {"fail7",
       [](const request& r) {
         reply answer = echo(r);
         answer.error_code = 7;
         return answer;
       }},
      {"noresult", [](const request&) { return reply(); }},
      {"slow",
       [](const request& r) {
         Sleep(decimal_ms(r.params));
         return echo(r);
       }},
  };
}

// Copies the baseline request out of the client's section into a fresh
// private buffer and back as the response, through the calls that
// handle_invoke makes: open, map the whole section, ask whether a file backs
// it, query its size, unmap, close. True when it answered.
bool answer_baseline(WPARAM wparam, LPARAM lparam) {
  const std::u16string name =
      qrpc::section_name(static_cast<std::uint32_t>(wparam), GetCurrentProcessId(),
                         static_cast<std::uint32_t>(lparam));
  const qrpc::unique_handle section(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                                     reinterpret_cast<LPCWSTR>(name.c_str())));
  if (!section) return false;
  const qrpc::unique_view view(
      MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (!view) return false;
  // Room for a file's name, which the helper refuses as soon as there is one.
  constexpr DWORD file_name_capacity = 64;
  wchar_t file[file_name_capacity];
  if (GetMappedFileNameW(GetCurrentProcess(), view.get(), file, file_name_capacity) != 0) {
    return false;
  }
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(view.get(), &info, sizeof info) == 0) return false;
  if (info.RegionSize < e2e::baseline_header_size) return false;
  unsigned char* frame = view.get();
  const std::uint32_t size = e2e::get_baseline_size(frame);
  if (size > info.RegionSize - e2e::baseline_header_size) return false;
  const std::vector<unsigned char> copy(frame + e2e::baseline_header_size,
                                        frame + e2e::baseline_header_size + size);
  std::memcpy(frame + e2e::baseline_header_size, copy.data(), size);
  e2e::put_baseline_size(frame, size);
  return true;
}

// The procedure of the baseline window.
LRESULT CALLBACK baseline_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != qrpc::server::invoke_message) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Nothing may escape into the system's message dispatch.
  try {
    return answer_baseline(wparam, lparam) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// The procedure of the silent window: the invoke message is taken and left
// unanswered.
LRESULT CALLBACK silent_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == qrpc::server::invoke_message) return 0;
  return DefWindowProcW(window, message, wparam, lparam);
}

// A message-only window of a class of its own with a given procedure;
// destroyed with its class by the destructor.
class raw_window {
 public:
  // Registers class_name and makes the window; window() is null on failure.
  raw_window(std::wstring class_name, WNDPROC procedure) : class_name_(std::move(class_name)) {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name_.c_str();
    if (RegisterClassExW(&window_class) == 0) return;
    registered_ = true;
    window_ = CreateWindowExW(0, class_name_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              window_class.hInstance, nullptr);
  }

  ~raw_window() {
    if (window_ != nullptr) DestroyWindow(window_);
    if (registered_) UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
  }

  raw_window(const raw_window&) = delete;
  raw_window& operator=(const raw_window&) = delete;

  HWND window() const { return window_; }

 private:
  std::wstring class_name_;
  bool registered_ = false;
  HWND window_ = nullptr;
};

}  // namespace

// Serves on the three windows until window C is closed; 0 when it was.
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: e2e_server CLASS\n", stderr);
    return 2;
  }
  const std::wstring class_name = argv[1];
  const raw_window silent(class_name + e2e::silent_suffix, &silent_procedure);
  const raw_window baseline(class_name + e2e::baseline_suffix, &baseline_procedure);
  if (silent.window() == nullptr || baseline.window() == nullptr) {
    std::fprintf(stderr, "e2e_server: cannot make its raw windows, error %lu\n", GetLastError());
    return 1;
  }
  try {
    qrpc::server::window_options options;
    options.class_name = class_name;
    qrpc::server::window_server server(methods(), options);
    return server.run() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "e2e_server: %s\n", e.what());
    return 1;
  }
}
