// window_server: a message-only window that answers invokes, and its loop.
#include <atomic>
#include <string>
#include <system_error>
#include <utility>

#include "qrpc_server.h"

namespace qrpc {
namespace server {
namespace {

constexpr DWORD msgflt_allow = 1;

// Raises the system error of the last failed call, named by what.
[[noreturn]] void raise_last_error(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// Returns a class name that no other window_server of this process uses.
std::wstring unique_class_name() {
  static std::atomic<unsigned> counter{0};
  return L"qrpc_server_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(counter++);
}

// Lets lower-integrity processes send window the invoke message.
// ChangeWindowMessageFilterEx is looked up at run time: older headers lack it.
void allow_invoke_from_lower_integrity(HWND window) {
  using filter_function = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const auto filter = user32 == nullptr
                          ? nullptr
                          : reinterpret_cast<filter_function>(reinterpret_cast<void*>(
                                GetProcAddress(user32, "ChangeWindowMessageFilterEx")));
  if (filter == nullptr) raise_last_error("ChangeWindowMessageFilterEx lookup");
  if (!filter(window, invoke_message, msgflt_allow, nullptr)) {
    raise_last_error("ChangeWindowMessageFilterEx");
  }
}

}  // namespace

window_server::window_server(method_table methods, window_options opts)
    : methods_(std::move(methods)), options_(std::move(opts)) {
  // The class belongs to the module holding this code, which may be a DLL.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&window_server::procedure), &module_)) {
    raise_last_error("GetModuleHandleExW");
  }
  if (options_.class_name.empty()) options_.class_name = unique_class_name();

  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &window_server::procedure;
  window_class.hInstance = module_;
  window_class.lpszClassName = options_.class_name.c_str();
  if (RegisterClassExW(&window_class) == 0) raise_last_error("RegisterClassExW");

  window_ = CreateWindowExW(0, options_.class_name.c_str(), options_.title.c_str(), 0, 0, 0, 0, 0,
                            HWND_MESSAGE, nullptr, module_, this);
  if (window_ == nullptr) {
    const DWORD error = GetLastError();
    UnregisterClassW(options_.class_name.c_str(), module_);
    SetLastError(error);
    raise_last_error("CreateWindowExW");
  }
  if (options_.allow_lower_integrity_callers) {
    try {
      allow_invoke_from_lower_integrity(window_);
    } catch (...) {
      DestroyWindow(window_);
      UnregisterClassW(options_.class_name.c_str(), module_);
      throw;
    }
  }
}

window_server::~window_server() {
  if (!destroyed_) DestroyWindow(window_);
  UnregisterClassW(options_.class_name.c_str(), module_);
}

bool window_server::run() {
  MSG message;
  while (!destroyed_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) return false;
    if (got == 0) {
      // The quit is the application's, meant for its own loop too.
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

void window_server::stop() { PostMessageW(window_, WM_CLOSE, 0, 0); }

LRESULT CALLBACK window_server::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<window_server*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);

  switch (message) {
    case invoke_message: {
      const auto& methods = self->methods_;
      const bool answered = handle_invoke(
          wparam, lparam, [&methods](const request& r) { return dispatch(methods, r); },
          self->options_.invoke);
      return answered ? 1 : 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_NCDESTROY:
      self->destroyed_ = true;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace server
}  // namespace qrpc
