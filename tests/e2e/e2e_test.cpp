// End-to-end tests of qrpc_client.dll under its real conditions: the DLL
// loaded from its path and bound by its exported names, invoking into
// e2e_server.exe in another process.
// psapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_api.h"
#include "e2e_invoke.h"
#include "e2e_process.h"
#include "protocol/naming.h"
#include "qrpc_client.h"
#include "qrpc_server.h"
#include "support/process_resources.h"

namespace {

using e2e::api;
using e2e::call;
using e2e::difference;
using e2e::expect_data;
using e2e::expect_failure;
using e2e::expect_server_error;
using e2e::next_number;
using e2e::outcome;
using e2e::pattern;
using e2e::read_outcome;
using e2e::run;

// Shared by every test and by the threads of the concurrency test, which only read it. It is null
// until SetUp has run and again after TearDown, so nothing may use it during static
// initialization.
std::unique_ptr<e2e::server_process> server;

// Loads the DLL from this program's directory, binds all its functions and
// starts the server; any failure stops every test from running.
class e2e_environment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    // A failed ASSERT returns from SetUp at once, so no server is started when the DLL cannot be
    // bound. The server's constructor reports failure through error() rather than by its pointer,
    // hence the second check below.
    ASSERT_TRUE(qrpc_tools::load_client_api(api, error)) << error;
    server = std::make_unique<e2e::server_process>(e2e::unique_class(L"main"));
    ASSERT_EQ(server->error(), "");
  }

  void TearDown() override { server.reset(); }
};

// Runs during static initialization, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object; it must not be deleted here.
const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new e2e_environment);

// Returns a call of method with params to the server's main window.
call to_server(std::string method, std::string params) {
  return e2e::call_to(server->window(), std::move(method), std::move(params));
}

// Returns every byte value once, NUL first.
std::string all_byte_values() {
  std::string bytes(256, '\0');
  // The index is an int because an unsigned char would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}

TEST(Echo, ReturnsParamsExactly) {
  struct echo_case {
    const char* name;
    std::string method;
    std::string params;
    unsigned timeout;
  };
  // Strings with NULs need their explicit lengths, or they would end at the first one.
  // "echo\0nul\0" counts 4 + 1 + 3 + 1 = 9 bytes, trailing NUL included, and must match the name
  // in the server's method table byte for byte.
  const echo_case cases[] = {
      {"text", "echo", "hello", 0},
      {"one byte", "echo", "x", 0},
      {"NUL bytes in method and params", std::string("echo\0nul\0", 9),
       std::string("\0a\0\0b", 5) + all_byte_values(), 0},
      {"with a timeout that is not reached", "echo", std::string("\0timeout\0", 9), 10000},
      {"64 KiB, the default section size", "echo", pattern(65536), 0},
  };
  for (const echo_case& c : cases) {
    SCOPED_TRACE(c.name);
    call invoke = to_server(c.method, c.params);
    invoke.timeout = c.timeout;
    expect_data(run(invoke), c.params);
  }
}

TEST(Echo, NoResultBytesGiveNullDataAndSizeZero) {
  struct empty_case {
    const char* name;
    const char* method;
    std::string params;
  };
  const empty_case cases[] = {
      {"empty params echoed", "echo", ""},
      {"no result item", "noresult", "params that are not answered"},
  };
  for (const empty_case& c : cases) {
    SCOPED_TRACE(c.name);
    const outcome o = run(to_server(c.method, c.params));
    expect_data(o, "");
    // An empty string in the outcome cannot tell a null pointer from a pointer to no bytes, so the
    // null is checked on its own.
    EXPECT_TRUE(o.data_null);
    EXPECT_EQ(o.size, 0u);
  }
}

TEST(ServerError, WithholdsDataAndLeavesSizeAlone) {
  // The server does attach its params as a result to error 7. With an empty answer the test could
  // not show that data is withheld.
  expect_server_error(run(to_server("fail7", "data the server sent with its error")), 7);
}

TEST(UnknownMethod, GetsTheHelpersErrorCode) {
  expect_server_error(run(to_server("no such method", "x")), qrpc::server::error_unknown_method);
}

TEST(Timeout, SlowServerFailsNearTheTimeout) {
  struct slow_case {
    const char* name;
    unsigned server_ms;
    unsigned timeout_ms;
    bool times_out;
  };
  // When the second case is sent, the server may still be sleeping off the first, about 1500 - 400
  // = 1100 ms. Its 10000 ms timeout has to cover that remainder as well as its own 100 ms.
  const slow_case cases[] = {
      {"server slower than the timeout", 1500, 400, true},
      {"server faster than the timeout", 100, 10000, false},
  };
  // Timers under Wine may fire a little early.
  constexpr double early_ms = 50;
  // With a 400 ms timeout the accepted time runs from 350 to just under 2400 ms. The server's 1500
  // ms lies inside that range, so it is expect_failure, not the clock, that tells a timeout from a
  // late answer.
  constexpr double late_ms = 2000;
  for (const slow_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Serves twice: as the time the server sleeps and as the bytes it must echo.
    const std::string params = std::to_string(c.server_ms);
    call invoke = to_server("slow", params);
    invoke.timeout = c.timeout_ms;
    const auto start = std::chrono::steady_clock::now();
    const outcome o = run(invoke);
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (c.times_out) {
      // 1460 is ERROR_TIMEOUT.
      expect_failure(o, 2, "SendMessageTimeout fail. error(1460)");
      EXPECT_GE(elapsed_ms, c.timeout_ms - early_ms);
      EXPECT_LT(elapsed_ms, c.timeout_ms + late_ms);
    } else {
      expect_data(o, params);
    }
  }
}

// Returns a window that this process made and destroyed.
HWND destroyed_own_window() {
  // STATIC is a class the system registers, so no class has to be registered or removed here.
  const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  EXPECT_NE(window, nullptr) << "CreateWindowExW error " << GetLastError();
  EXPECT_TRUE(DestroyWindow(window));
  return window;
}

// Returns the window of a second server, which has exited since.
HWND exited_server_window() {
  // A class name of its own keeps this server's windows apart from those of the main one. stop()
  // comes before the return so that the process is gone when the handle is used; the caller checks
  // that the handle is still not null.
  e2e::server_process exited(e2e::unique_class(L"exited"));
  EXPECT_EQ(exited.error(), "");
  exited.stop();
  return exited.window();
}

TEST(GoneWindow, FailsWithCode3) {
  struct gone_case {
    const char* name;
    HWND (*window)();
  };
  // Functions rather than handles: each window is made and destroyed just before its own invoke,
  // which leaves little time for the system to give the handle value to another window.
  const gone_case cases[] = {
      {"window destroyed by its maker", destroyed_own_window},
      {"window of a server that has exited", exited_server_window},
  };
  for (const gone_case& c : cases) {
    SCOPED_TRACE(c.name);
    call invoke = to_server("echo", "x");
    invoke.window = c.window();
    ASSERT_NE(invoke.window, nullptr);
    EXPECT_FALSE(IsWindow(invoke.window));
    expect_failure(run(invoke), 3, "Failed to get server process ID. error(1400)");
  }
}

// The silent window returns 0 without touching the section, so the send itself succeeds and the
// client can notice the absent answer only by what the section holds.
TEST(SilentServer, FailsTheMagicCheck) {
  call invoke = to_server("echo", "x");
  invoke.window = server->silent_window();
  expect_failure(run(invoke), 1, "rsp_magic_data check fail.");
}

TEST(LargeParams, EchoBackWithARaisedMinimumSize) {
  struct large_case {
    const char* name;
    std::size_t size;
    unsigned min_size;
  };
  constexpr std::size_t mib8 = 8u << 20;
  // Both minimums exceed the params, by 65536 bytes in the first case and by 8388595 in the
  // second, which leaves room for whatever the section holds besides them. The odd 13 bytes give a
  // length that is no multiple of a page.
  const large_case cases[] = {
      {"8 MiB, minimum 8 MiB + 64 KiB", mib8, mib8 + 65536},
      {"8 MiB + 13, minimum 16 MiB", mib8 + 13, 2 * mib8},
  };
  for (const large_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string params = pattern(c.size);
    call invoke = to_server("echo", params);
    invoke.min_size = c.min_size;
    expect_data(run(invoke), params);
  }
}

// Makes two invokes from one context, reusing and then releasing the params buffer, and reads both
// results only after the context is freed. The second invoke sets only new params, so it also
// relies on the context keeping its window and method.
TEST(Result, OutlivesItsContextAndParams) {
  const std::string first = "first params";
  const std::string second = pattern(4096);
  std::vector<char> params(first.begin(), first.end());
  void* context = api.alloc_context();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(api.set_target_window(context, server->window()), 0);
  ASSERT_EQ(api.set_method(context, "echo", 4), 0);
  ASSERT_EQ(api.set_params(context, params.data(), static_cast<unsigned>(params.size())), 0);
  void* first_result = api.invoke(context, next_number++);
  params.assign(second.begin(), second.end());
  // Must be called again: growing from 12 to 4096 bytes can move the vector's storage, and the
  // size has changed too.
  ASSERT_EQ(api.set_params(context, params.data(), static_cast<unsigned>(params.size())), 0);
  void* second_result = api.invoke(context, next_number++);
  api.free_context(context);
  // Whatever the results point at must be their own copies.
  params.assign(params.size(), '\0');
  // shrink_to_fit is only a request, so the bytes were zeroed first: a result still pointing into
  // this buffer would differ even if the memory stayed allocated.
  params.clear();
  params.shrink_to_fit();
  expect_data(read_outcome(first_result), first);
  expect_data(read_outcome(second_result), second);
  api.free_invoke_result(first_result);
  api.free_invoke_result(second_result);
}

constexpr int invokes_per_thread = 500;

// One thread of the concurrent invokes: its index, and what went wrong.
struct invoker {
  // Set before the thread starts. The thread alone writes failure, and the test reads it only
  // after the thread has ended, so neither field needs a lock.
  int index = 0;
  std::string failure;
};

// Runs one thread's invokes in a context of its own; the thread procedure of
// the concurrency test, given its invoker.
DWORD WINAPI invoke_many(void* argument) {
  invoker& self = *static_cast<invoker*>(argument);
  void* context = api.alloc_context();
  if (context == nullptr || api.set_target_window(context, server->window()) != 0 ||
      api.set_method(context, "echo", 4) != 0) {
    self.failure = "context setup failed";
  }
  // A recorded failure ends the loop, and a failed setup keeps it from starting; either way
  // control reaches free_context below.
  for (int i = 0; i < invokes_per_thread && self.failure.empty(); ++i) {
    // Makes the params differ by thread and by invoke, so that an answer delivered to the wrong
    // caller shows as a mismatch. Thread 2, invoke 203 sends "thread 2 invoke 203" followed by 203
    // % 200 = 3 letters 'c'.
    const std::string params = "thread " + std::to_string(self.index) + " invoke " +
                               std::to_string(i) + std::string(i % 200, char('a' + self.index));
    api.set_params(context, params.data(), static_cast<unsigned>(params.size()));
    // All threads draw from this one counter, so its increment has to be atomic: two invokes with
    // the same number would ask for the same section name.
    const unsigned number = next_number++;
    void* result = api.invoke(context, number);
    // The outcome is still used after the result is freed, so it must hold copies, not pointers
    // into the result.
    const outcome o = read_outcome(result);
    api.free_invoke_result(result);
    if (!o.accessors_ok || o.invoke_code != 0 || o.server_code != 0 || o.data != params) {
      self.failure = "invoke " + std::to_string(i) + " (number " + std::to_string(number) +
                     "): code " + std::to_string(o.invoke_code) + " " + o.message +
                     ", server code " + std::to_string(o.server_code) + ", data " +
                     difference(o.data, params);
    }
  }
  api.free_context(context);
  return 0;
}

TEST(Threads, ConcurrentInvokesGetTheirOwnResults) {
  constexpr int thread_count = 8;
  invoker invokers[thread_count];
  HANDLE threads[thread_count] = {};
  // The threads that did start are waited for whatever happens: they use invokers.
  DWORD started = 0;
  for (; started < thread_count; ++started) {
    invokers[started].index = static_cast<int>(started);
    threads[started] = CreateThread(nullptr, 0, invoke_many, &invokers[started], 0, nullptr);
    if (threads[started] == nullptr) {
      // Not an ASSERT, which would return and destroy invokers while the threads already started
      // still use it.
      ADD_FAILURE() << "CreateThread error " << GetLastError();
      break;
    }
  }
  // A count of zero is an invalid argument to the wait. Success returns a value below
  // WAIT_OBJECT_0 + started; WAIT_FAILED is far above it.
  if (started > 0) {
    EXPECT_LT(WaitForMultipleObjects(started, threads, TRUE, INFINITE), WAIT_OBJECT_0 + started);
  }
  for (DWORD t = 0; t < started; ++t) {
    CloseHandle(threads[t]);
    EXPECT_EQ(invokers[t].failure, "") << "thread " << t;
  }
}

// This process's use of the resources that a leaking invoke would grow.
struct resources {
  DWORD handles = 0;
  SIZE_T pagefile_bytes = 0;
  SIZE_T mapped_bytes = 0;
};

// Returns what this process uses now.
resources measure() {
  resources r;
  r.handles = qrpc_test::open_handles();
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    r.pagefile_bytes = counters.PagefileUsage;
  }
  // Views of a section are not part of the private memory counted above, so a view left mapped
  // would show only here.
  r.mapped_bytes = qrpc_test::mapped_view_bytes();
  return r;
}

TEST(Resources, TenThousandInvokesLeaveNoGrowth) {
  // Results of 1 KiB: a leaked result or request copy per invoke grows the
  // private memory by at least 10 MiB.
  const std::string params = pattern(1024);
  // Returns the first failure as text, empty when there was none, because ASSERT macros work only
  // in functions that return void.
  const auto invoke_times = [&params](int times) {
    std::string failure;
    for (int i = 0; i < times && failure.empty(); ++i) {
      const outcome o = run(to_server("echo", params));
      if (!o.accessors_ok || o.invoke_code != 0 || o.data != params) {
        failure = "invoke " + std::to_string(i) + ": " + o.message;
      }
    }
    return failure;
  };
  // Lets allocations made once, by the first invokes, happen before the baseline is measured.
  ASSERT_EQ(invoke_times(500), "") << "warm-up";
  const resources before = measure();
  ASSERT_EQ(invoke_times(10000), "");
  const resources after = measure();
  // Room for the system's own bookkeeping, far below any per-invoke leak.
  constexpr DWORD handle_tolerance = 8;
  // Over 10000 invokes, 1 MiB is passed by a leak of about 105 bytes each, and the handle
  // tolerance by nine leaked handles in all.
  constexpr SIZE_T byte_tolerance = 1u << 20;
  // The tolerance is added to the earlier value instead of subtracting the two: the counts are
  // unsigned, and a drop from 120 to 118 would wrap to a huge growth.
  EXPECT_LE(after.handles, before.handles + handle_tolerance) << "before " << before.handles;
  EXPECT_LE(after.pagefile_bytes, before.pagefile_bytes + byte_tolerance)
      << "before " << before.pagefile_bytes;
  EXPECT_LE(after.mapped_bytes, before.mapped_bytes + byte_tolerance)
      << "before " << before.mapped_bytes;
}

TEST(Section, ExistingNameIsRefused) {
  const unsigned number = next_number++;
  // Client process first, then server process, then number: the order in which the server's
  // baseline window builds the name too.
  const std::u16string name = qrpc::section_name(GetCurrentProcessId(), server->pid(), number);
  constexpr DWORD size = 65536;
  const HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                            reinterpret_cast<LPCWSTR>(name.c_str()));
  ASSERT_NE(section, nullptr) << "CreateFileMappingW error " << GetLastError();
  // CreateFileMappingW also succeeds when the name exists and then only opens that section; the
  // last error alone tells. The test must be the creator, or the section might hold foreign bytes.
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  // Passes the number explicitly so that the library arrives at the name taken above. 183 is
  // ERROR_ALREADY_EXISTS.
  expect_failure(run(to_server("echo", "x"), number), 4, "CreateFileMapping fail. error(183)");

  // The library neither wrote its request into the section nor sent it.
  const auto* view =
      static_cast<const unsigned char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, size));
  ASSERT_NE(view, nullptr);
  // A new section backed by the paging file starts as zeros, so any other byte was written by
  // someone.
  std::size_t written = 0;
  for (DWORD i = 0; i < size; ++i) written += view[i] != 0;
  EXPECT_EQ(written, 0u);
  // The name lives until the last view and handle are gone, so both must be released before the
  // number is used again.
  UnmapViewOfFile(view);
  CloseHandle(section);

  // With the section gone, the same number works.
  expect_data(run(to_server("echo", "x"), number), "x");
}

}  // namespace
