// window_server: a message-only window that answers invokes, and its loop.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <utility>

#include "codec/decimal.h"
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

// The servers of the process that have a window or are making one, linked
// through their next_ and guarded by servers_lock. Kept here rather than in
// the window, where another process could write it (SetWindowLongPtrW reaches
// other processes' windows), and not in thread-local variables, which the
// runtime makes on a thread's first use and ends the process when memory for
// them runs out.
window_server* first_server = nullptr;
SRWLOCK servers_lock = SRWLOCK_INIT;

// Holds servers_lock, shared or exclusive, while it lives.
class servers_locked {
 public:
  explicit servers_locked(bool exclusive) : exclusive_(exclusive) {
    if (exclusive_) {
      AcquireSRWLockExclusive(&servers_lock);
    } else {
      AcquireSRWLockShared(&servers_lock);
    }
  }
  ~servers_locked() {
    if (exclusive_) {
      ReleaseSRWLockExclusive(&servers_lock);
    } else {
      ReleaseSRWLockShared(&servers_lock);
    }
  }
  servers_locked(const servers_locked&) = delete;
  servers_locked& operator=(const servers_locked&) = delete;

 private:
  const bool exclusive_;
};

// Raises the system error number error of the call named by what.
[[noreturn]] void raise_error(DWORD error, const char* what) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

// Returns the name of the class registered as atom, for the calls that take
// a class name.
LPCWSTR class_of_atom(ATOM atom) { return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom)); }

// The start of the class names that servers make for themselves.
constexpr wchar_t unique_class_prefix[] = L"qrpc_server_";
constexpr std::size_t unique_class_prefix_size = sizeof unique_class_prefix / sizeof(wchar_t) - 1;
// The characters of such a name and its terminating NUL: the prefix, the
// process ID, '_' and a count.
constexpr std::size_t unique_class_name_size =
    unique_class_prefix_size + max_decimal_digits + 1 + max_decimal_digits + 1;

// Writes v in decimal at out; returns the end of what it wrote.
wchar_t* put_decimal(std::uint32_t v, wchar_t* out) {
  char digits[max_decimal_digits];
  const int n = render_decimal(v, digits);
  for (int i = 0; i < n; ++i) *out++ = static_cast<wchar_t>(digits[i]);
  return out;
}

// Writes into name a class name, NUL-terminated, that no other window_server
// of this process uses, without taking memory.
void unique_class_name(wchar_t (&name)[unique_class_name_size]) {
  static std::atomic<std::uint32_t> counter{0};
  wchar_t* end =
      std::copy(unique_class_prefix, unique_class_prefix + unique_class_prefix_size, name);
  end = put_decimal(GetCurrentProcessId(), end);
  *end++ = L'_';
  end = put_decimal(counter++, end);
  *end = L'\0';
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

// Lets lower-integrity processes send window the invoke message; returns 0
// or the error of the step that failed, with what naming it.
// ChangeWindowMessageFilterEx is looked up at run time: older headers lack it.
DWORD allow_invoke_from_lower_integrity(HWND window, const char*& what) {
  using filter_function = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const auto filter = user32 == nullptr
                          ? nullptr
                          : reinterpret_cast<filter_function>(reinterpret_cast<void*>(
                                GetProcAddress(user32, "ChangeWindowMessageFilterEx")));
  if (filter == nullptr) {
    what = "ChangeWindowMessageFilterEx lookup";
    return GetLastError();
  }
  if (!filter(window, invoke_message, msgflt_allow, nullptr)) {
    what = "ChangeWindowMessageFilterEx";
    return GetLastError();
  }
  return 0;
}

}  // namespace

window_server::window_server(handler answer, options invoke) noexcept
    : answer_(std::move(answer)), invoke_(invoke) {}

window_server::window_server(method_table methods, window_options opts)
    : window_server([table = std::move(methods)](const request& r) { return dispatch(table, r); },
                    opts.invoke) {
  const char* what = nullptr;
  const DWORD error =
      open(opts.class_name.c_str(), opts.title.c_str(), opts.allow_lower_integrity_callers, what);
  // The destructor, which a throw from here runs, undoes what open() made.
  if (error != 0) raise_error(error, what);
}

DWORD window_server::open(const wchar_t* class_name, const wchar_t* title, bool allow_lower,
                          const char*& what) noexcept {
  // The class belongs to the module holding this code, which may be a DLL.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&window_server::procedure), &module_)) {
    what = "GetModuleHandleExW";
    return GetLastError();
  }
  wchar_t unique_name[unique_class_name_size];
  if (class_name == nullptr || class_name[0] == L'\0') {
    unique_class_name(unique_name);
    class_name = unique_name;
  }

  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &window_server::procedure;
  window_class.hInstance = module_;
  window_class.lpszClassName = class_name;
  class_ = RegisterClassExW(&window_class);
  if (class_ == 0) {
    what = "RegisterClassExW";
    return GetLastError();
  }

  thread_ = GetCurrentThreadId();
  creating_ = true;
  link();
  const HWND made = CreateWindowExW(0, class_of_atom(class_), title, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, module_, nullptr);
  creating_ = false;
  if (made == nullptr || made != window_) {
    const DWORD error = made == nullptr ? GetLastError() : ERROR_INVALID_WINDOW_HANDLE;
    // A window that this server did not adopt is not window_, which the
    // destructor destroys.
    if (made != nullptr) DestroyWindow(made);
    what = "CreateWindowExW";
    return error;
  }
  return allow_lower ? allow_invoke_from_lower_integrity(window_, what) : 0;
}

window_server::~window_server() { tear_down(); }

void window_server::tear_down() {
  if (window_lives()) DestroyWindow(window_);
  unlink();
  if (class_ != 0) UnregisterClassW(class_of_atom(class_), module_);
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

void window_server::link() {
  const servers_locked locked(true);
  next_ = first_server;
  first_server = this;
}

void window_server::unlink() {
  const servers_locked locked(true);
  for (window_server** link = &first_server; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      return;
    }
  }
}

window_server::of_thread window_server::servers_of_thread(HWND window) {
  const DWORD thread = GetCurrentThreadId();
  of_thread found;
  const servers_locked locked(false);
  // thread_ is written before the server is linked; the rest is read only for
  // this thread's servers, which this thread alone writes.
  for (window_server* s = first_server; s != nullptr; s = s->next_) {
    if (s->thread_ != thread) continue;
    if (s->creating_) found.creating = s;
    if (s->window_ == window) found.adopted = s;
  }
  return found;
}

LRESULT CALLBACK window_server::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const of_thread servers = servers_of_thread(window);
  window_server* const self = servers.adopted;
  switch (detail::route_of(message, detail::sent_from_elsewhere(), servers.creating != nullptr,
                           self != nullptr)) {
    case detail::route::adopt:
      // Only the server's own thread writes its window.
      servers.creating->window_ = window;
      servers.creating->creating_ = false;
      break;
    case detail::route::invoke: {
      // Counted until self is last written below, so that whatever would
      // destroy the server (the C face's destroy) can tell that a handler of
      // it is on the stack, whichever loop took the message.
      const counted_invoke counted(self->answering_);
      const std::uint32_t taken = self->requests_.taken_;
      const bool answered =
          handle_invoke(wparam, lparam, self->answer_, self->requests_, self->invoke_);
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
