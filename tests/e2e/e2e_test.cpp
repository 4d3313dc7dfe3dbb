// End-to-end tests of qrpc_client.dll under its real conditions: the DLL
// loaded from its path and bound by its exported names, invoking into
// e2e_server.exe in another process.
// psapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_api.h"
#include "e2e_process.h"
#include "protocol/naming.h"
#include "qrpc_client.h"
#include "qrpc_server.h"

namespace {

qrpc_tools::client_api api;
std::unique_ptr<e2e::server_process> server;

// Invokes that overlap need distinct numbers, and a late answer keeps its
// section alive in the server: every invoke of this run takes a new number.
std::atomic<unsigned> next_number{1};

// What the accessors leave alone keeps this value.
constexpr unsigned untouched = 0xA5A5A5A5u;

// Loads the DLL from this program's directory, binds all its functions and
// starts the server; any failure stops every test from running.
class e2e_environment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(qrpc_tools::load_client_api(api, error)) << error;
    server = std::make_unique<e2e::server_process>(e2e::unique_class(L"main"));
    ASSERT_EQ(server->error(), "");
  }

  void TearDown() override { server.reset(); }
};

const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new e2e_environment);

// What an invoke gave, read through every accessor of its result.
struct outcome {
  bool accessors_ok = false;  // a result, every accessor 0, a message
  unsigned invoke_code = untouched;
  unsigned server_code = untouched;
  std::string message;
  bool data_null = true;
  std::string data;
  unsigned size = untouched;
};

// Reads every accessor of result (which may be null) into an outcome.
outcome read_outcome(void* result) {
  outcome o;
  const char* message = api.get_invoke_error_msg(result);
  o.accessors_ok = result != nullptr && message != nullptr &&
                   api.get_invoke_error_code(result, &o.invoke_code) == 0 &&
                   api.get_server_error_code(result, &o.server_code) == 0;
  if (message != nullptr) o.message = message;
  const char* data = api.get_result_data(result, &o.size);
  o.data_null = data == nullptr;
  if (data != nullptr) o.data.assign(data, o.size);
  return o;
}

// The settings of one invoke.
struct call {
  HWND window = nullptr;
  std::string method;
  std::string params;
  unsigned timeout = 0;
  unsigned min_size = 0;  // 0 keeps the default
};

// Returns a call of method with params to the server's main window.
call to_server(std::string method, std::string params) {
  call c;
  c.window = server->window();
  c.method = std::move(method);
  c.params = std::move(params);
  return c;
}

// Runs c as one invoke numbered number in a context of its own and returns
// what it gave; false setters count as a failed read.
outcome run(const call& c, unsigned number = next_number++) {
  void* context = api.alloc_context();
  bool set =
      context != nullptr && api.set_target_window(context, c.window) == 0 &&
      api.set_method(context, c.method.data(), static_cast<unsigned>(c.method.size())) == 0 &&
      api.set_params(context, c.params.data(), static_cast<unsigned>(c.params.size())) == 0 &&
      api.set_timeout(context, c.timeout) == 0;
  if (set && c.min_size != 0) set = api.set_shared_memory_min_size(context, c.min_size) == 0;
  void* result = api.invoke(context, number);
  api.free_context(context);
  outcome o = read_outcome(result);
  api.free_invoke_result(result);
  o.accessors_ok = o.accessors_ok && set;
  return o;
}

// Returns where a and b first differ, or the empty text when they are equal;
// big blobs are not printed whole.
std::string difference(const std::string& a, const std::string& b) {
  if (a == b) return std::string();
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at);
}

// Expects an answered invoke with server error 0 and exactly data as result.
void expect_data(const outcome& o, const std::string& data) {
  EXPECT_TRUE(o.accessors_ok);
  EXPECT_EQ(o.invoke_code, 0u);
  EXPECT_EQ(o.server_code, 0u);
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(o.data_null, data.empty());
  EXPECT_EQ(o.size, data.size());
  EXPECT_EQ(difference(o.data, data), "");
}

// Expects a failed invoke with code and message: server code 1, no data, and
// the size left alone.
void expect_failure(const outcome& o, unsigned code, const std::string& message) {
  EXPECT_TRUE(o.accessors_ok);
  EXPECT_EQ(o.invoke_code, code);
  EXPECT_EQ(o.server_code, 1u);
  EXPECT_EQ(o.message, message);
  EXPECT_TRUE(o.data_null);
  EXPECT_EQ(o.size, untouched);
}

// Returns size bytes of a pattern that does not repeat within a few MiB.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

// Returns every byte value once, NUL first.
std::string all_byte_values() {
  std::string bytes(256, '\0');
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
    EXPECT_TRUE(o.data_null);
    EXPECT_EQ(o.size, 0u);
  }
}

TEST(ServerError, WithholdsDataAndLeavesSizeAlone) {
  const outcome o = run(to_server("fail7", "data the server sent with its error"));
  EXPECT_TRUE(o.accessors_ok);
  EXPECT_EQ(o.invoke_code, 0u);
  EXPECT_EQ(o.server_code, 7u);
  EXPECT_EQ(o.message, "");
  EXPECT_TRUE(o.data_null);
  EXPECT_EQ(o.size, untouched);
}

TEST(UnknownMethod, GetsTheHelpersErrorCode) {
  const outcome o = run(to_server("no such method", "x"));
  EXPECT_TRUE(o.accessors_ok);
  EXPECT_EQ(o.invoke_code, 0u);
  EXPECT_EQ(o.server_code, qrpc::server::error_unknown_method);
  EXPECT_TRUE(o.data_null);
  EXPECT_EQ(o.size, untouched);
}

TEST(Timeout, SlowServerFailsNearTheTimeout) {
  struct slow_case {
    const char* name;
    unsigned server_ms;
    unsigned timeout_ms;
    bool times_out;
  };
  const slow_case cases[] = {
      {"server slower than the timeout", 1500, 400, true},
      {"server faster than the timeout", 100, 10000, false},
  };
  // Timers under Wine may fire a little early.
  constexpr double early_ms = 50;
  constexpr double late_ms = 2000;
  for (const slow_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string params = std::to_string(c.server_ms);
    call invoke = to_server("slow", params);
    invoke.timeout = c.timeout_ms;
    const auto start = std::chrono::steady_clock::now();
    const outcome o = run(invoke);
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (c.times_out) {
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
  const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  EXPECT_NE(window, nullptr) << "CreateWindowExW error " << GetLastError();
  EXPECT_TRUE(DestroyWindow(window));
  return window;
}

// Returns the window of a second server, which has exited since.
HWND exited_server_window() {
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
  ASSERT_EQ(api.set_params(context, params.data(), static_cast<unsigned>(params.size())), 0);
  void* second_result = api.invoke(context, next_number++);
  api.free_context(context);
  // Whatever the results point at must be their own copies.
  params.assign(params.size(), '\0');
  params.clear();
  params.shrink_to_fit();
  expect_data(read_outcome(first_result), first);
  expect_data(read_outcome(second_result), second);
  api.free_invoke_result(first_result);
  api.free_invoke_result(second_result);
}

TEST(Threads, ConcurrentInvokesGetTheirOwnResults) {
  constexpr int thread_count = 8;
  constexpr int invokes_per_thread = 500;
  std::vector<std::string> failures(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([t, &failures] {
      const HWND window = server->window();
      void* context = api.alloc_context();
      if (context == nullptr || api.set_target_window(context, window) != 0 ||
          api.set_method(context, "echo", 4) != 0) {
        failures[t] = "context setup failed";
      }
      for (int i = 0; i < invokes_per_thread && failures[t].empty(); ++i) {
        const std::string params = "thread " + std::to_string(t) + " invoke " + std::to_string(i) +
                                   std::string(i % 200, char('a' + t));
        api.set_params(context, params.data(), static_cast<unsigned>(params.size()));
        const unsigned number = next_number++;
        void* result = api.invoke(context, number);
        const outcome o = read_outcome(result);
        api.free_invoke_result(result);
        if (!o.accessors_ok || o.invoke_code != 0 || o.server_code != 0 || o.data != params) {
          failures[t] = "invoke " + std::to_string(i) + " (number " + std::to_string(number) +
                        "): code " + std::to_string(o.invoke_code) + " " + o.message +
                        ", server code " + std::to_string(o.server_code) + ", data " +
                        difference(o.data, params);
        }
      }
      api.free_context(context);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < thread_count; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// This process's use of the resources that a leaking invoke would grow.
struct resources {
  DWORD handles = 0;
  SIZE_T pagefile_bytes = 0;
  SIZE_T mapped_bytes = 0;
};

// Handle values that the count by probing looks at: far more than the test
// keeps open, and enough to show a leak of one handle per invoke.
constexpr UINT_PTR handle_probe_limit = 0x10000;

// Returns the number of this process's open handles: GetProcessHandleCount's
// (looked up at run time) when it counts; Wine's reports 0, and then the
// values below handle_probe_limit that name an open handle are counted.
DWORD open_handles() {
  using count_function = BOOL(WINAPI*)(HANDLE, PDWORD);
  const auto count = reinterpret_cast<count_function>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProcessHandleCount")));
  DWORD n = 0;
  if (count != nullptr && count(GetCurrentProcess(), &n) && n != 0) return n;
  for (UINT_PTR value = 4; value < handle_probe_limit; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++n;
  }
  return n;
}

// Returns the bytes of mapped views in this process's address space.
SIZE_T mapped_view_bytes() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION info;
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) != 0;
       at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
    if (info.Type == MEM_MAPPED && info.State == MEM_COMMIT) total += info.RegionSize;
  }
  return total;
}

// Returns what this process uses now.
resources measure() {
  resources r;
  r.handles = open_handles();
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    r.pagefile_bytes = counters.PagefileUsage;
  }
  r.mapped_bytes = mapped_view_bytes();
  return r;
}

TEST(Resources, TenThousandInvokesLeaveNoGrowth) {
  // Results of 1 KiB: a leaked result or request copy per invoke grows the
  // private memory by at least 10 MiB.
  const std::string params = pattern(1024);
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
  ASSERT_EQ(invoke_times(500), "") << "warm-up";
  const resources before = measure();
  ASSERT_EQ(invoke_times(10000), "");
  const resources after = measure();
  // Room for the system's own bookkeeping, far below any per-invoke leak.
  constexpr DWORD handle_tolerance = 8;
  constexpr SIZE_T byte_tolerance = 1u << 20;
  EXPECT_LE(after.handles, before.handles + handle_tolerance) << "before " << before.handles;
  EXPECT_LE(after.pagefile_bytes, before.pagefile_bytes + byte_tolerance)
      << "before " << before.pagefile_bytes;
  EXPECT_LE(after.mapped_bytes, before.mapped_bytes + byte_tolerance)
      << "before " << before.mapped_bytes;
}

TEST(Section, ExistingNameIsRefused) {
  const unsigned number = next_number++;
  const std::u16string name = qrpc::section_name(GetCurrentProcessId(), server->pid(), number);
  constexpr DWORD size = 65536;
  const HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                            reinterpret_cast<LPCWSTR>(name.c_str()));
  ASSERT_NE(section, nullptr) << "CreateFileMappingW error " << GetLastError();
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  expect_failure(run(to_server("echo", "x"), number), 4, "CreateFileMapping fail. error(183)");

  // The library neither wrote its request into the section nor sent it.
  const auto* view =
      static_cast<const unsigned char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, size));
  ASSERT_NE(view, nullptr);
  std::size_t written = 0;
  for (DWORD i = 0; i < size; ++i) written += view[i] != 0;
  EXPECT_EQ(written, 0u);
  UnmapViewOfFile(view);
  CloseHandle(section);

  // With the section gone, the same number works.
  expect_data(run(to_server("echo", "x"), number), "x");
}

}  // namespace
