// window_server: a message-only window that answers invokes, and its loop.
#include <atomic>
#include <string>
#include <system_error>
#include <utility>

#include "qrpc_server.h"
#include "window_route.h"

namespace qrpc {
namespace server {
namespace {

constexpr DWORD msgflt_allow = 1;

// The input that the loop's wait wakes for where Windows refuses QS_ALLINPUT:
// QS_ALLINPUT as the SDKs before Windows 8 define it. Later SDKs add QS_TOUCH
// and QS_POINTER to it, which Windows before 8 refuses, failing the wait with
// ERROR_INVALID_PARAMETER.
constexpr DWORD input_before_windows8 = QS_KEY | QS_MOUSE | QS_RAWINPUT | QS_POSTMESSAGE |
                                        QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE;

// The server whose CreateWindowExW runs on this thread, until its window
// takes it.
thread_local window_server* being_created = nullptr;
// The servers whose windows live on this thread, linked through their
// next_on_thread_. Kept here rather than in the window, where another process
// could write it (SetWindowLongPtrW reaches other processes' windows).
thread_local window_server* first_on_thread = nullptr;

// Raises the system error number error of the call named by what.
[[noreturn]] void raise_error(DWORD error, const char* what) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

// Raises the system error of the last failed call, named by what.
[[noreturn]] void raise_last_error(const char* what) { raise_error(GetLastError(), what); }

// Returns a class name that no other window_server of this process uses.
std::wstring unique_class_name() {
  static std::atomic<unsigned> counter{0};
  return L"qrpc_server_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(counter++);
}

// Counts one more invoke in count while it lives.
class counted_invoke {
 public:
  explicit counted_invoke(unsigned int& count) : count_(count) { ++count_; }
  ~counted_invoke() { --count_; }
  counted_invoke(const counted_invoke&) = delete;
  counted_invoke& operator=(const counted_invoke&) = delete;

 private:
  unsigned int& count_;
};

// Makes the loop's wait return, so that it sees a destroyed window: a
// destruction inside a sent message posts nothing that would wake it.
void wake_loop() { PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0); }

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

  try {
    being_created = this;
    const HWND made = CreateWindowExW(0, options_.class_name.c_str(), options_.title.c_str(), 0, 0,
                                      0, 0, 0, HWND_MESSAGE, nullptr, module_, nullptr);
    being_created = nullptr;
    if (made == nullptr || made != window_) {
      const DWORD error = made == nullptr ? GetLastError() : ERROR_INVALID_WINDOW_HANDLE;
      // A window that this server did not adopt is not window_, which
      // tear_down destroys.
      if (made != nullptr) DestroyWindow(made);
      raise_error(error, "CreateWindowExW");
    }
    if (options_.allow_lower_integrity_callers) allow_invoke_from_lower_integrity(window_);
  } catch (...) {
    tear_down();
    throw;
  }
}

window_server::~window_server() { tear_down(); }

void window_server::tear_down() {
  if (window_lives()) DestroyWindow(window_);
  unlink();
  UnregisterClassW(options_.class_name.c_str(), module_);
}

bool window_server::run() {
  MSG message;
  while (window_lives()) {
    // PeekMessageW handles the sent messages (the invokes) and returns a
    // posted one, if any; the wait then sleeps until the next message.
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      close_if_stopped();
      if (window_lives()) wait_for_message();
      continue;
    }
    // Posted messages do not tell their sender: of those posted to the
    // window, only the wake-up is dispatched.
    if (message.hwnd != window_ || detail::dispatched_when_posted(message.message)) {
      if (message.message == WM_QUIT) {
        // The quit is the application's, meant for its own loop too.
        PostQuitMessage(static_cast<int>(message.wParam));
        return false;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // After every message, refused or not: the wake-up may have been lost to
    // a queue that refused messages filled, or to a handler's loop.
    close_if_stopped();
  }
  return stop_requested_;
}

void window_server::wait_for_message() {
  for (;;) {
    DWORD timeout = INFINITE;
    if (requests_.kept() != 0) {
      const ULONGLONG idle = GetTickCount64() - last_invoke_;
      if (idle >= idle_release_ms) {
        requests_.release();
      } else {
        timeout = static_cast<DWORD>(idle_release_ms - idle);
      }
    }
    // Returns for input that came after the last PeekMessageW, so a message
    // that this thread leaves in its queue wakes it once, not over and over.
    const DWORD woke = MsgWaitForMultipleObjectsEx(0, nullptr, timeout, wake_mask_, 0);
    if (woke == WAIT_TIMEOUT) continue;
    if (woke != WAIT_FAILED) return;
    const DWORD error = GetLastError();
    // Of the arguments only the mask can be refused: its touch and pointer
    // input, which Windows before 8 does not have.
    if (error == ERROR_INVALID_PARAMETER && wake_mask_ != input_before_windows8) {
      wake_mask_ = input_before_windows8;
      continue;
    }
    // Returning would leave the window unserved with nothing said.
    raise_error(error, "MsgWaitForMultipleObjectsEx");
  }
}

void window_server::stop() {
  // Read once: the window's thread forgets the handle when the window goes.
  const HWND window = window_;
  if (window == nullptr) return;
  stop_requested_ = true;
  PostMessageW(window, detail::wake_message, 0, 0);
}

void window_server::close_if_stopped() {
  if (!stop_requested_ || !window_lives()) return;
  // Forgotten first: a destruction inside a message sent from elsewhere
  // reaches no WM_NCDESTROY route that would forget it.
  DestroyWindow(window_.exchange(nullptr));
  // The wake-up may have been sent, not posted, from elsewhere.
  wake_loop();
}

bool window_server::window_lives() {
  if (IsWindow(window_)) return true;
  window_ = nullptr;
  return false;
}

window_server* window_server::adopted_by(HWND window) {
  for (window_server* s = first_on_thread; s != nullptr; s = s->next_on_thread_) {
    if (s->window_ == window) return s;
  }
  return nullptr;
}

void window_server::adopt(HWND window) {
  window_ = window;
  next_on_thread_ = first_on_thread;
  first_on_thread = this;
}

void window_server::unlink() {
  for (window_server** link = &first_on_thread; *link != nullptr;
       link = &(*link)->next_on_thread_) {
    if (*link == this) {
      *link = next_on_thread_;
      return;
    }
  }
}

LRESULT CALLBACK window_server::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  window_server* const self = adopted_by(window);
  switch (detail::route_of(message, detail::sent_from_elsewhere(), being_created != nullptr,
                           self != nullptr)) {
    case detail::route::adopt:
      being_created->adopt(window);
      being_created = nullptr;
      break;
    case detail::route::invoke: {
      // Counted until self is last written below, so that whatever would
      // destroy the server (the C face's destroy) can tell that a handler of
      // it is on the stack, whichever loop took the message.
      const counted_invoke counted(self->answering_);
      const auto& methods = self->methods_;
      const std::uint32_t taken = self->requests_.taken_;
      const bool answered = handle_invoke(
          wparam, lparam, [&methods](const request& r) { return dispatch(methods, r); },
          self->requests_, self->options_.invoke);
      // Only an invoke whose body the buffer took keeps it: any process can
      // send bare invoke messages, or sections that are refused.
      if (self->requests_.taken_ != taken) self->last_invoke_ = GetTickCount64();
      // A handler that destroyed the window did so inside a sent message:
      // its WM_NCDESTROY looked sent from elsewhere too, so it neither
      // forgot the window nor woke the loop's wait.
      if (!self->window_lives()) wake_loop();
      return answered ? 1 : 0;
    }
    case detail::route::wake:
      self->close_if_stopped();
      return 0;
    case detail::route::ended:
      self->window_ = nullptr;
      wake_loop();
      break;
    case detail::route::drop:
      return 0;
    case detail::route::pass:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace server
}  // namespace qrpc
