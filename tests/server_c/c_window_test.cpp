// The window functions of qrpc_server.dll in this process, under Wine: what
// they refuse and on which threads, how run ends, and windows of two threads
// served at once; invokes come from qrpc_client.dll on other threads.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "e2e/e2e_invoke.h"
#include "qrpc_server_c.h"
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

}  // namespace
