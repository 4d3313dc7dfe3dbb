// The window functions of qrpc_server.dll in this process, under Wine: what
// they refuse and on which threads, how run ends, and windows of two threads
// served at once; invokes come from qrpc_client.dll on other threads. The
// system calls and the C heap of the DLL are stood in for through its import
// table where a test makes them fail or records what they were given.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "e2e/e2e_invoke.h"
#include "qrpc_server_c.h"
#include "support/import_patch.h"
#include "win32/owners.h"

namespace {

using e2e::api;

// Binds the client DLL once for every test.
class client_environment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(qrpc_tools::load_client_api(api, error)) << error;
  }
};
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new client_environment);

// A thread that runs a function, waited for by join() or the destructor.
class thread {
 public:
  explicit thread(std::function<void()> f)
      : f_(std::move(f)), handle_(CreateThread(nullptr, 0, &thread::start, this, 0, nullptr)) {
    EXPECT_TRUE(handle_) << "CreateThread error " << GetLastError();
  }
  ~thread() { join(); }
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

  void join() {
    if (handle_) WaitForSingleObject(handle_.get(), INFINITE);
  }

 private:
  static DWORD WINAPI start(void* self) {
    static_cast<thread*>(self)->f_();
    return 0;
  }

  std::function<void()> f_;
  qrpc::unique_handle handle_;
};

// What a handler of these tests does, given as its user pointer.
using answer = std::function<void(qrpc_server_reply*)>;

void QRPC_SERVER_CALL run_answer(void* user, const char*, unsigned int, const unsigned char*,
                                 unsigned int, qrpc_server_reply* reply) {
  (*static_cast<answer*>(user))(reply);
}

// Returns a class name of this process's own, made from tag.
std::wstring class_of(const wchar_t* tag) {
  return L"qrpc_c_window_" + std::to_wstring(GetCurrentProcessId()) + L"_" + tag;
}

// A method table with "m" answered by a, and a window made from it on this
// thread; both freed by the destructor.
class served {
 public:
  served(const wchar_t* tag, answer* a) {
    EXPECT_EQ(qrpc_server_methods_new(&methods_), QRPC_SERVER_OK);
    EXPECT_EQ(qrpc_server_methods_add(methods_, "m", 1, run_answer, a), QRPC_SERVER_OK);
    EXPECT_EQ(qrpc_server_window_create(methods_, class_of(tag).c_str(), nullptr, &window_),
              QRPC_SERVER_OK);
  }
  ~served() {
    if (window_ != nullptr) {
      EXPECT_EQ(qrpc_server_window_destroy(window_), QRPC_SERVER_OK);
    }
    qrpc_server_methods_free(methods_);
  }
  served(const served&) = delete;
  served& operator=(const served&) = delete;

  qrpc_server_methods* methods() const { return methods_; }
  qrpc_server_window* window() const { return window_; }
  // Forgets the window, which a test destroyed.
  void forget() { window_ = nullptr; }

 private:
  qrpc_server_methods* methods_ = nullptr;
  qrpc_server_window* window_ = nullptr;
};

// Runs an invoke of "m" into window on a thread of its own and returns it.
std::unique_ptr<thread> invoke_from_elsewhere(HWND window, e2e::outcome& out) {
  return std::make_unique<thread>(
      [window, &out] { out = e2e::run(e2e::call_to(window, "m", "p")); });
}

TEST(WindowCreate, RefusesBadArgumentsAndLeavesOutAlone) {
  answer nothing = [](qrpc_server_reply*) {};
  served existing(L"taken", &nothing);
  qrpc_server_window* const untouched = reinterpret_cast<qrpc_server_window*>(0x5A5A5A50);
  const qrpc_server_window_options too_small = {nullptr, {127, 0}, 0};
  const std::wstring taken = class_of(L"taken");
  const struct {
    const char* name;
    const qrpc_server_methods* methods;
    const wchar_t* class_name;
    const qrpc_server_window_options* options;
    bool with_out;
    int expected;
    DWORD error;  // for QRPC_SERVER_E_WINDOW
  } cases[] = {
      {"no table", nullptr, L"x", nullptr, true, QRPC_SERVER_E_NULL_HANDLE, 0},
      {"no out", existing.methods(), L"x", nullptr, false, QRPC_SERVER_E_BAD_ARGUMENT, 0},
      {"a client minimum size below 128", existing.methods(), L"x", &too_small, true,
       QRPC_SERVER_E_BAD_ARGUMENT, 0},
      {"a class that another window has", existing.methods(), taken.c_str(), nullptr, true,
       QRPC_SERVER_E_WINDOW, ERROR_CLASS_ALREADY_EXISTS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qrpc_server_window* out = untouched;
    EXPECT_EQ(
        qrpc_server_window_create(c.methods, c.class_name, c.options, c.with_out ? &out : nullptr),
        c.expected);
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(out, untouched);
  }
  EXPECT_EQ(qrpc_server_window_hwnd(nullptr), nullptr);
  EXPECT_EQ(qrpc_server_window_run(nullptr), QRPC_SERVER_E_NULL_HANDLE);
  EXPECT_EQ(qrpc_server_window_stop(nullptr), QRPC_SERVER_E_NULL_HANDLE);
  EXPECT_EQ(qrpc_server_window_destroy(nullptr), QRPC_SERVER_E_NULL_HANDLE);
  // The window of the taken class still serves.
  EXPECT_NE(qrpc_server_window_hwnd(existing.window()), nullptr);
}

void QRPC_SERVER_CALL ignore(void*, const char*, unsigned int, const unsigned char*, unsigned int,
                             qrpc_server_reply*) {}

// Each function that takes a handle, given a live handle of each other kind
// (a C# or Python caller holds them all as plain pointers), refuses it with
// QRPC_SERVER_E_BAD_ARGUMENT, or ignores it where it returns no code, and
// leaves every handle as it was. Run inside a handler, where a reply lives.
TEST(Handles, OfAnotherKindAreRefusedByEveryFunction) {
  enum kind { methods, window, buffer, reply, kinds };
  constexpr int no_code = -1;
  const char* const kind_names[kinds] = {"a method table", "a window", "a buffer", "a reply"};
  const struct {
    const char* name;
    kind takes;
    // Returns the function's code; for one that returns none, no_code, and
    // what it must leave is checked after the table.
    std::function<int(void*)> call;
  } functions[] = {
      {"qrpc_server_reply_set_error", reply,
       [](void* h) { return qrpc_server_reply_set_error(static_cast<qrpc_server_reply*>(h), 1); }},
      {"qrpc_server_reply_set_result", reply,
       [](void* h) {
         return qrpc_server_reply_set_result(static_cast<qrpc_server_reply*>(h), "x", 1);
       }},
      {"qrpc_server_reply_view_result", reply,
       [](void* h) {
         return qrpc_server_reply_view_result(static_cast<qrpc_server_reply*>(h), "x", 1);
       }},
      {"qrpc_server_buffer_release", buffer,
       [](void* h) { return qrpc_server_buffer_release(static_cast<qrpc_server_buffer*>(h)); }},
      {"qrpc_server_buffer_free", buffer,
       [=](void* h) {
         qrpc_server_buffer_free(static_cast<qrpc_server_buffer*>(h));
         return no_code;
       }},
      {"qrpc_server_handle_invoke", buffer,
       [](void* h) {
         return qrpc_server_handle_invoke(GetCurrentProcessId(), 1, ignore, nullptr, nullptr,
                                          static_cast<qrpc_server_buffer*>(h));
       }},
      {"qrpc_server_methods_add", methods,
       [](void* h) {
         return qrpc_server_methods_add(static_cast<qrpc_server_methods*>(h), "n", 1, ignore,
                                        nullptr);
       }},
      {"qrpc_server_methods_free", methods,
       [=](void* h) {
         qrpc_server_methods_free(static_cast<qrpc_server_methods*>(h));
         return no_code;
       }},
      {"qrpc_server_window_create", methods,
       [](void* h) {
         qrpc_server_window* out = nullptr;
         const int code = qrpc_server_window_create(static_cast<qrpc_server_methods*>(h),
                                                    class_of(L"mixed").c_str(), nullptr, &out);
         EXPECT_EQ(out, nullptr);
         return code;
       }},
      {"qrpc_server_window_hwnd", window,
       [](void* h) {
         return qrpc_server_window_hwnd(static_cast<qrpc_server_window*>(h)) == nullptr
                    ? QRPC_SERVER_E_BAD_ARGUMENT
                    : QRPC_SERVER_OK;
       }},
      {"qrpc_server_window_run", window,
       [](void* h) { return qrpc_server_window_run(static_cast<qrpc_server_window*>(h)); }},
      {"qrpc_server_window_stop", window,
       [](void* h) { return qrpc_server_window_stop(static_cast<qrpc_server_window*>(h)); }},
      {"qrpc_server_window_destroy", window,
       [](void* h) { return qrpc_server_window_destroy(static_cast<qrpc_server_window*>(h)); }},
  };
  qrpc_server_buffer* kept = nullptr;
  ASSERT_EQ(qrpc_server_buffer_new(&kept), QRPC_SERVER_OK);
  void* handles[kinds] = {};
  answer mix = [&](qrpc_server_reply* r) {
    handles[reply] = r;
    for (const auto& f : functions) {
      for (int given = 0; given < kinds; ++given) {
        if (given == f.takes) continue;
        SCOPED_TRACE(std::string(f.name) + " given " + kind_names[given]);
        const int code = f.call(handles[given]);
        if (code != no_code) {
          EXPECT_EQ(code, QRPC_SERVER_E_BAD_ARGUMENT);
        }
      }
    }
    // Every handle still works.
    EXPECT_EQ(qrpc_server_methods_add(static_cast<qrpc_server_methods*>(handles[methods]), "n", 1,
                                      ignore, nullptr),
              QRPC_SERVER_OK);
    EXPECT_NE(qrpc_server_window_hwnd(static_cast<qrpc_server_window*>(handles[window])), nullptr);
    EXPECT_EQ(qrpc_server_buffer_release(kept), QRPC_SERVER_OK);
    EXPECT_EQ(qrpc_server_window_stop(static_cast<qrpc_server_window*>(handles[window])),
              QRPC_SERVER_OK);
    EXPECT_EQ(qrpc_server_reply_set_error(r, 3), QRPC_SERVER_OK);
  };
  served s(L"mixed_handles", &mix);
  handles[methods] = s.methods();
  handles[window] = s.window();
  handles[buffer] = kept;
  e2e::outcome out;
  const std::unique_ptr<thread> client =
      invoke_from_elsewhere(qrpc_server_window_hwnd(s.window()), out);
  EXPECT_EQ(qrpc_server_window_run(s.window()), QRPC_SERVER_OK);
  client->join();
  e2e::expect_server_error(out, 3);
  qrpc_server_buffer_free(kept);
}

TEST(Window, OnlyItsThreadRunsOrDestroysIt) {
  answer nothing = [](qrpc_server_reply*) {};
  served s(L"thread", &nothing);
  int run_elsewhere = 0;
  int destroyed_elsewhere = 0;
  thread([&] {
    run_elsewhere = qrpc_server_window_run(s.window());
    destroyed_elsewhere = qrpc_server_window_destroy(s.window());
  }).join();
  EXPECT_EQ(run_elsewhere, QRPC_SERVER_E_WRONG_THREAD);
  EXPECT_EQ(destroyed_elsewhere, QRPC_SERVER_E_WRONG_THREAD);
  EXPECT_NE(qrpc_server_window_hwnd(s.window()), nullptr);
}

TEST(Window, AHandlerCannotRunOrDestroyItsWindowButCanStopIt) {
  int nested_run = 0;
  int destroyed = 0;
  qrpc_server_window* window = nullptr;
  answer inside = [&](qrpc_server_reply* reply) {
    nested_run = qrpc_server_window_run(window);
    destroyed = qrpc_server_window_destroy(window);
    EXPECT_EQ(qrpc_server_window_stop(window), QRPC_SERVER_OK);
    qrpc_server_reply_set_error(reply, 3);
  };
  served s(L"inside", &inside);
  window = s.window();
  e2e::outcome out;
  const std::unique_ptr<thread> client =
      invoke_from_elsewhere(qrpc_server_window_hwnd(window), out);
  EXPECT_EQ(qrpc_server_window_run(window), QRPC_SERVER_OK);
  client->join();
  EXPECT_EQ(nested_run, QRPC_SERVER_E_RUNNING);
  EXPECT_EQ(destroyed, QRPC_SERVER_E_RUNNING);
  e2e::expect_server_error(out, 3);
  // Stopped: the window is gone, and a stop does nothing.
  EXPECT_EQ(qrpc_server_window_hwnd(window), nullptr);
  EXPECT_EQ(qrpc_server_window_stop(window), QRPC_SERVER_OK);
}

// One message loop serves every window of its thread, so a handler may run
// inside another window's loop or the application's own. Wherever it runs,
// a window whose procedure is on the stack, or whose loop runs, cannot be
// destroyed; another window can.
TEST(Window, NoHandlerDestroysAWindowInUseWhicheverLoopCallsIt) {
  enum class loop { first, second, application };
  const struct {
    const char* name;
    loop running;
    int invoked;    // 0: the first window, 1: the second
    int destroyed;  // the window that the handler destroys
    int expected;
  } cases[] = {
      {"the second's handler, its own window, in the first's loop", loop::first, 1, 1,
       QRPC_SERVER_E_RUNNING},
      {"the first's handler, its own window, in the second's loop", loop::second, 0, 0,
       QRPC_SERVER_E_RUNNING},
      {"a handler, its own window, in the application's loop", loop::application, 0, 0,
       QRPC_SERVER_E_RUNNING},
      {"the second's handler, the window whose loop runs", loop::first, 1, 0,
       QRPC_SERVER_E_RUNNING},
      {"the second's handler, the first window, in the application's loop", loop::application, 1, 0,
       QRPC_SERVER_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<served> windows[2];
    int destroyed = -1;
    answer handler = [&](qrpc_server_reply* reply) {
      destroyed = qrpc_server_window_destroy(windows[c.destroyed]->window());
      if (destroyed == QRPC_SERVER_OK) windows[c.destroyed]->forget();
      if (c.running == loop::application) {
        PostQuitMessage(0);
      } else {
        qrpc_server_window_stop(windows[c.running == loop::first ? 0 : 1]->window());
      }
      qrpc_server_reply_set_error(reply, 3);
    };
    windows[0] = std::make_unique<served>(L"in_use_first", &handler);
    windows[1] = std::make_unique<served>(L"in_use_second", &handler);
    e2e::outcome out;
    const std::unique_ptr<thread> client =
        invoke_from_elsewhere(qrpc_server_window_hwnd(windows[c.invoked]->window()), out);
    if (c.running == loop::application) {
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    } else {
      EXPECT_EQ(qrpc_server_window_run(windows[c.running == loop::first ? 0 : 1]->window()),
                QRPC_SERVER_OK);
    }
    client->join();
    EXPECT_EQ(destroyed, c.expected);
    e2e::expect_server_error(out, 3);
  }
}

TEST(Window, RunEndsOnAStopFromAnotherThreadOrOtherwise) {
  answer nothing = [](qrpc_server_reply*) {};
  {
    served s(L"stopped", &nothing);
    thread stopper([&] { EXPECT_EQ(qrpc_server_window_stop(s.window()), QRPC_SERVER_OK); });
    EXPECT_EQ(qrpc_server_window_run(s.window()), QRPC_SERVER_OK);
    stopper.join();
  }
  {
    served s(L"quit", &nothing);
    PostQuitMessage(0);
    EXPECT_EQ(qrpc_server_window_run(s.window()), QRPC_SERVER_E_ENDED);
    // The quit is posted again for the caller's own loop.
    MSG message;
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  }
}

TEST(Window, WindowsOfTwoThreadsServeAtOnce) {
  // Each handler waits until both have been called, so both must run at once.
  std::atomic<int> entered{0};
  answer both = [&](qrpc_server_reply* reply) {
    ++entered;
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (entered < 2 && GetTickCount64() < deadline) Sleep(1);
    qrpc_server_reply_set_error(reply, entered == 2 ? 0 : 9);
  };
  std::atomic<HWND> windows[2] = {};
  std::atomic<qrpc_server_window*> handles[2] = {};
  std::unique_ptr<thread> servers[2];
  for (int i = 0; i < 2; ++i) {
    servers[i] = std::make_unique<thread>([&, i] {
      served s(i == 0 ? L"first" : L"second", &both);
      handles[i] = s.window();
      windows[i] = qrpc_server_window_hwnd(s.window());
      EXPECT_EQ(qrpc_server_window_run(s.window()), QRPC_SERVER_OK);
    });
  }
  while (windows[0] == nullptr || windows[1] == nullptr) Sleep(1);
  e2e::outcome out[2];
  const std::unique_ptr<thread> clients[2] = {invoke_from_elsewhere(windows[0], out[0]),
                                              invoke_from_elsewhere(windows[1], out[1])};
  for (int i = 0; i < 2; ++i) {
    clients[i]->join();
    e2e::expect_data(out[i], "");
    EXPECT_EQ(qrpc_server_window_stop(handles[i]), QRPC_SERVER_OK);
    servers[i]->join();
  }
}

// The DLL, whose imports the tests below stand in for.
HMODULE server_dll() { return GetModuleHandleW(L"qrpc_server.dll"); }

// MsgWaitForMultipleObjectsEx failing as it does when the system is short of
// memory.
DWORD WINAPI failing_wait(DWORD, const HANDLE*, DWORD, DWORD, DWORD) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return WAIT_FAILED;
}

// A wait for messages that fails ends run with its code and the wait's error,
// not an exception, and leaves the window to serve again.
TEST(Window, RunReturnsEndedWhenTheWaitFails) {
  answer nothing = [](qrpc_server_reply*) {};
  served s(L"wait_fails", &nothing);
  {
    const qrpc_test::patched_import wait(server_dll(), "user32.dll", "MsgWaitForMultipleObjectsEx",
                                         reinterpret_cast<void*>(&failing_wait));
    ASSERT_NE(wait.original(), nullptr) << "the DLL does not import the wait";
    SetLastError(0);
    EXPECT_EQ(qrpc_server_window_run(s.window()), QRPC_SERVER_E_ENDED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  }
  EXPECT_NE(qrpc_server_window_hwnd(s.window()), nullptr);
  EXPECT_EQ(qrpc_server_window_stop(s.window()), QRPC_SERVER_OK);
  EXPECT_EQ(qrpc_server_window_run(s.window()), QRPC_SERVER_OK);
}

using lookup_function = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using unregister_function = BOOL(WINAPI*)(LPCWSTR, HINSTANCE);

// What the stand-in of ChangeWindowMessageFilterEx was given, and how it
// answers.
struct filter_record {
  int calls = 0;
  HWND window = nullptr;
  UINT message = 0;
  DWORD action = 0;
  // Nonzero: the call fails with this error.
  DWORD fails_with = 0;
};

filter_record filter_seen;
lookup_function system_lookup = nullptr;
unregister_function system_unregister = nullptr;
// The error that the stand-in of UnregisterClassW leaves, as a tear-down's
// own call may.
constexpr DWORD tear_down_error = 0x2BAD;

BOOL WINAPI recorded_filter(HWND window, UINT message, DWORD action, void*) {
  ++filter_seen.calls;
  filter_seen.window = window;
  filter_seen.message = message;
  filter_seen.action = action;
  if (filter_seen.fails_with == 0) return TRUE;
  SetLastError(filter_seen.fails_with);
  return FALSE;
}

// GetProcAddress, which finds recorded_filter for ChangeWindowMessageFilterEx.
FARPROC WINAPI filter_lookup(HMODULE module, LPCSTR name) {
  // A name, not an ordinal.
  if (reinterpret_cast<std::uintptr_t>(name) > 0xFFFF &&
      std::strcmp(name, "ChangeWindowMessageFilterEx") == 0) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&recorded_filter));
  }
  return system_lookup(module, name);
}

BOOL WINAPI unregister_then_fail(LPCWSTR name, HINSTANCE module) {
  const BOOL done = system_unregister(name, module);
  SetLastError(tear_down_error);
  return done;
}

// Only a window that allows lower-integrity callers opens the invoke message
// to them, with the allow action; when that fails, the window is not made
// and GetLastError gives the filter's error, not what the tear-down left.
TEST(WindowCreate, OpensTheInvokeToLowerIntegrityOnlyWhenAllowed) {
  const qrpc_server_window_options closed = {nullptr, {0, 0}, 0};
  const qrpc_server_window_options open = {nullptr, {0, 0}, 1};
  constexpr DWORD msgflt_allow = 1;
  const struct {
    const char* name;
    const qrpc_server_window_options* options;
    DWORD fails_with;
    int calls;
    int expected;
  } cases[] = {
      {"null options", nullptr, 0, 0, QRPC_SERVER_OK},
      {"lower-integrity callers not allowed", &closed, 0, 0, QRPC_SERVER_OK},
      {"lower-integrity callers allowed", &open, 0, 1, QRPC_SERVER_OK},
      {"allowed, and the filter failing", &open, ERROR_ACCESS_DENIED, 1, QRPC_SERVER_E_WINDOW},
  };
  qrpc_server_methods* methods = nullptr;
  ASSERT_EQ(qrpc_server_methods_new(&methods), QRPC_SERVER_OK);
  const std::wstring class_name = class_of(L"filter");
  const qrpc_test::patched_import lookup(server_dll(), "kernel32.dll", "GetProcAddress",
                                         reinterpret_cast<void*>(&filter_lookup));
  const qrpc_test::patched_import unregister(server_dll(), "user32.dll", "UnregisterClassW",
                                             reinterpret_cast<void*>(&unregister_then_fail));
  ASSERT_NE(lookup.original(), nullptr) << "the DLL does not import GetProcAddress";
  ASSERT_NE(unregister.original(), nullptr) << "the DLL does not import UnregisterClassW";
  system_lookup = reinterpret_cast<lookup_function>(lookup.original());
  system_unregister = reinterpret_cast<unregister_function>(unregister.original());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    filter_seen = filter_record();
    filter_seen.fails_with = c.fails_with;
    qrpc_server_window* window = nullptr;
    EXPECT_EQ(qrpc_server_window_create(methods, class_name.c_str(), c.options, &window),
              c.expected);
    EXPECT_EQ(filter_seen.calls, c.calls);
    if (c.expected != QRPC_SERVER_OK) {
      EXPECT_EQ(GetLastError(), c.fails_with);
      EXPECT_EQ(window, nullptr);
      EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr), nullptr);
      continue;
    }
    if (c.calls != 0) {
      EXPECT_EQ(filter_seen.window, qrpc_server_window_hwnd(window));
      EXPECT_EQ(filter_seen.message, QRPC_SERVER_INVOKE_MESSAGE);
      EXPECT_EQ(filter_seen.action, msgflt_allow);
    }
    EXPECT_EQ(qrpc_server_window_destroy(window), QRPC_SERVER_OK);
  }
  qrpc_server_methods_free(methods);
}

using malloc_function = void*(__cdecl*)(std::size_t);

malloc_function system_malloc = nullptr;
// The allocations of the DLL from now on that fail: the n-th and those after
// it, counting down; 0 lets them all through.
long refuse_from = 0;
long refused = 0;

// malloc as a heap that has room for refuse_from - 1 more blocks.
void* __cdecl limited_malloc(std::size_t size) {
  if (refuse_from != 0 && --refuse_from == 0) {
    refuse_from = 1;
    ++refused;
    return nullptr;
  }
  return system_malloc(size);
}

// Memory that runs out at any allocation of qrpc_server_window_create returns
// QRPC_SERVER_E_NO_MEMORY and leaves neither a window nor out changed.
TEST(WindowCreate, ReturnsNoMemoryWhenMemoryRunsOut) {
  // Longer than a string keeps without allocating.
  const std::wstring class_name = class_of(L"out_of_memory_with_a_long_class_name");
  const qrpc_server_window_options options = {L"a title longer than a short string", {0, 0}, 0};
  qrpc_server_methods* methods = nullptr;
  ASSERT_EQ(qrpc_server_methods_new(&methods), QRPC_SERVER_OK);
  ASSERT_EQ(qrpc_server_methods_add(methods, "a method name longer than a short string", 40, ignore,
                                    nullptr),
            QRPC_SERVER_OK);
  // The DLL's runtime makes a thread's exception state at its first throw,
  // from the heap: a throw first (a class taken), so that only the call's
  // own allocations meet the refusals.
  {
    qrpc_server_window* first = nullptr;
    ASSERT_EQ(qrpc_server_window_create(methods, class_name.c_str(), nullptr, &first),
              QRPC_SERVER_OK);
    qrpc_server_window* second = nullptr;
    EXPECT_EQ(qrpc_server_window_create(methods, class_name.c_str(), nullptr, &second),
              QRPC_SERVER_E_WINDOW);
    EXPECT_EQ(qrpc_server_window_destroy(first), QRPC_SERVER_OK);
  }
  const qrpc_test::patched_import heap(server_dll(), "msvcrt.dll", "malloc",
                                       reinterpret_cast<void*>(&limited_malloc));
  ASSERT_NE(heap.original(), nullptr) << "the DLL does not import malloc";
  system_malloc = reinterpret_cast<malloc_function>(heap.original());
  long allocations = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    qrpc_server_window* const untouched = reinterpret_cast<qrpc_server_window*>(0x5A5A5A50);
    qrpc_server_window* window = untouched;
    refused = 0;
    refuse_from = n;
    const int code = qrpc_server_window_create(methods, class_name.c_str(), &options, &window);
    refuse_from = 0;
    if (refused == 0) {
      EXPECT_EQ(code, QRPC_SERVER_OK);
      EXPECT_EQ(qrpc_server_window_destroy(window), QRPC_SERVER_OK);
      allocations = n - 1;
      break;
    }
    EXPECT_EQ(code, QRPC_SERVER_E_NO_MEMORY);
    EXPECT_EQ(window, untouched);
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr), nullptr);
    if (code != QRPC_SERVER_E_NO_MEMORY) break;
  }
  // The handle, the table's copy and its method with the name; the class
  // name and the title take none.
  EXPECT_EQ(allocations, 3);
  qrpc_server_methods_free(methods);
}

// In a 32-bit process no object holds 2^31 bytes: a name that long is as
// good as memory exhausted, refused before it is read. (In a 64-bit process
// the name would be read.)
TEST(Methods, ANameLongerThanAStringHoldsIsOutOfMemory) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "a 64-bit process's strings hold 2^31 bytes";
  qrpc_server_methods* methods = nullptr;
  ASSERT_EQ(qrpc_server_methods_new(&methods), QRPC_SERVER_OK);
  for (const unsigned int size : {0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(qrpc_server_methods_add(methods, "n", size, ignore, nullptr),
              QRPC_SERVER_E_NO_MEMORY);
  }
  EXPECT_EQ(qrpc_server_methods_add(methods, "n", 1, ignore, nullptr), QRPC_SERVER_OK);
  qrpc_server_methods_free(methods);
}

}  // namespace
