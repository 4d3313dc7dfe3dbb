// qrpc_server.dll at the end of its memory, under Wine: the DLL's C heap
// (which its operator new, its runtime's exception memory and its thread
// storage all come from) is made to run out at each allocation of a call in
// turn, refusing that request and every later one, on a thread that has never
// thrown. There a throw takes memory of its own before it is caught, and a
// runtime that cannot get it ends the process; so each call must report
// exhaustion as its code or its response, never by an exception.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "protocol/naming.h"
#include "qrpc_server_c.h"
#include "server_c/copy_or_one.h"
#include "support/dll_heap.h"
#include "support/frames.h"
#include "support/raw_invoke.h"
#include "win32/owners.h"

namespace {

using qrpc_server_c_test::copy_or_one;

using qrpc_test::heap;

// Hooks the DLL's C heap; any failure stops every test.
class heap_environment : public testing::Environment {
 public:
  void SetUp() override {
    const HMODULE dll = GetModuleHandleW(L"qrpc_server.dll");
    ASSERT_NE(dll, nullptr);
    ASSERT_TRUE(qrpc_test::hook_dll_heap(dll));
  }
};
const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new heap_environment);

// Calls the function that run points at, on a new thread.
DWORD WINAPI run_function(void* run) {
  (*static_cast<const std::function<void()>*>(run))();
  return 0;
}

// Starts f on a thread of its own, which has never thrown; f must outlive it.
qrpc::unique_handle start_fresh_thread(const std::function<void()>& f) {
  qrpc::unique_handle thread(
      CreateThread(nullptr, 0, run_function, const_cast<std::function<void()>*>(&f), 0, nullptr));
  EXPECT_TRUE(thread) << "CreateThread error " << GetLastError();
  return thread;
}

// Runs f on a thread of its own, which has never thrown, and waits for it.
void on_fresh_thread(const std::function<void()>& f) {
  const qrpc::unique_handle thread = start_fresh_thread(f);
  if (thread) {
    EXPECT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  }
}

// The bytes of every section of these tests; the request's params.
constexpr std::uint32_t section_size = 4096;
const std::string params(300, 'p');

// The request of invoke n from this process to itself, in its section as a
// client leaves it; the handle is null when it could not be made.
qrpc::unique_handle request_section(std::uint32_t n) {
  qrpc::unique_handle section =
      qrpc_test::invoke_section(GetCurrentProcessId(), n, PAGE_READWRITE, section_size);
  const qrpc::byte_vector frame =
      qrpc_test::request_of(qrpc::invoke_key(GetCurrentProcessId(), n), "echo", params);
  if (section && !qrpc_test::fill_section(section, frame)) section.reset();
  return section;
}

// What one invoke with the heap exhausted from some request on left.
struct exhausted_invoke {
  bool refused = false;  // the heap refused a request during the invoke
  qrpc_test::seen_response seen;
};

// Reads the response of invoke n from section, once the heap has its room.
qrpc_test::seen_response response_of(const qrpc::unique_handle& section, std::uint32_t n) {
  const qrpc::byte_vector bytes = qrpc_test::section_bytes(section, section_size);
  if (bytes.empty()) return qrpc_test::seen_response();
  return qrpc_test::client_reads(bytes.data(), section_size,
                                 qrpc::invoke_key(GetCurrentProcessId(), n));
}

// Runs invoke for the allocations of an invoke, each made to exhaust the heap
// in turn, until one runs with no refusal; checks that each answered and left
// the DLL holding what it held before, and returns the number of
// allocations. invoke serves invoke n with the heap exhausted from request k
// on, and tells whether it answered.
long for_each_exhaustion(const std::function<bool(std::uint32_t n, long k)>& invoke) {
  for (long k = 1;; ++k) {
    SCOPED_TRACE("exhausted from allocation " + std::to_string(k));
    const auto n = static_cast<std::uint32_t>(k);
    const qrpc::unique_handle section = request_section(n);
    if (!section) {
      ADD_FAILURE() << "no section: error " << GetLastError();
      return -1;
    }
    const std::size_t refused = heap.refused;
    const std::set<void*> held_before = heap.held;
    const bool answered = invoke(n, k);
    qrpc_test::exhaust_heap_from(0);
    EXPECT_TRUE(answered);
    EXPECT_EQ(heap.held, held_before) << "a block left behind";
    const qrpc_test::seen_response seen = response_of(section, n);
    EXPECT_TRUE(seen.accepted);
    if (heap.refused == refused) {
      EXPECT_EQ(seen.code, 0u);
      EXPECT_EQ(seen.result, params);
      return k - 1;
    }
    EXPECT_TRUE(seen.code == QRPC_SERVER_HANDLER_FAILED || seen.code == 1u) << seen.code;
    EXPECT_FALSE(seen.has_result);
    if (testing::Test::HasFailure()) return -1;
  }
}

TEST(ServerDllExhausted, NewFunctionsReturnNoMemoryOnAFreshThread) {
  const struct {
    const char* name;
    std::function<int(void*& made)> make;
    std::function<void(void* made)> free;
  } cases[] = {
      {"a method table",
       [](void*& made) {
         return qrpc_server_methods_new(reinterpret_cast<qrpc_server_methods**>(&made));
       },
       [](void* made) { qrpc_server_methods_free(static_cast<qrpc_server_methods*>(made)); }},
      {"a request buffer",
       [](void*& made) {
         return qrpc_server_buffer_new(reinterpret_cast<qrpc_server_buffer**>(&made));
       },
       [](void* made) { qrpc_server_buffer_free(static_cast<qrpc_server_buffer*>(made)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* const untouched = &heap;
    void* made = untouched;
    int code = QRPC_SERVER_OK;
    on_fresh_thread([&] {
      qrpc_test::exhaust_heap_from(1);
      code = c.make(made);
      qrpc_test::exhaust_heap_from(0);
    });
    EXPECT_EQ(code, QRPC_SERVER_E_NO_MEMORY);
    EXPECT_EQ(made, untouched);
    EXPECT_TRUE(heap.held.empty());
    // With room, the same call makes it.
    on_fresh_thread([&] { code = c.make(made); });
    EXPECT_EQ(code, QRPC_SERVER_OK);
    c.free(made);
    EXPECT_TRUE(heap.held.empty());
  }
}

// Returns a new table whose "echo" answers with copy_or_one, counting its
// failed copies in copies_failed; null when it could not be made.
qrpc_server_methods* echo_table(int& copies_failed) {
  qrpc_server_methods* made = nullptr;
  if (qrpc_server_methods_new(&made) != QRPC_SERVER_OK) return nullptr;
  if (qrpc_server_methods_add(made, "echo", 4, copy_or_one, &copies_failed) != QRPC_SERVER_OK) {
    qrpc_server_methods_free(made);
    return nullptr;
  }
  return made;
}

// Runs make on a fresh thread, which makes a window into *window, and serves
// that window there: this thread sends it invoke n and checks that it echoes
// the params. Returns make's code.
int make_and_serve(std::uint32_t n, const std::function<int(qrpc_server_window** window)>& make) {
  const qrpc::unique_handle made(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  qrpc_server_window* window = nullptr;
  int code = -1;
  int ran = -1;
  const std::function<void()> serve = [&] {
    code = make(&window);
    SetEvent(made.get());
    if (code != QRPC_SERVER_OK) return;
    ran = qrpc_server_window_run(window);
    EXPECT_EQ(qrpc_server_window_destroy(window), QRPC_SERVER_OK);
  };
  const qrpc::unique_handle thread = start_fresh_thread(serve);
  if (!thread) return -1;
  WaitForSingleObject(made.get(), INFINITE);
  if (code == QRPC_SERVER_OK) {
    const qrpc::unique_handle section = request_section(n);
    EXPECT_TRUE(section) << "no section: error " << GetLastError();
    const qrpc_test::sent sent = qrpc_test::send_invoke(qrpc_server_window_hwnd(window), n, 10000);
    qrpc_server_window_stop(window);
    EXPECT_TRUE(sent.delivered && sent.answered);
    const qrpc_test::seen_response seen = response_of(section, n);
    EXPECT_TRUE(seen.accepted);
    EXPECT_EQ(seen.code, 0u);
    EXPECT_EQ(seen.result, params);
  }
  WaitForSingleObject(thread.get(), INFINITE);
  if (code == QRPC_SERVER_OK) {
    EXPECT_EQ(ran, QRPC_SERVER_OK);
  }
  return code;
}

TEST(ServerDllExhausted, TablesAndWindowsReturnNoMemoryOnAFreshThread) {
  int copies_failed = 0;
  qrpc_server_methods* const echoing = echo_table(copies_failed);
  ASSERT_NE(echoing, nullptr);
  qrpc_server_methods* empty = nullptr;
  ASSERT_EQ(qrpc_server_methods_new(&empty), QRPC_SERVER_OK);
  // Each makes a window into *window, with the heap exhausted from allocation
  // k on for the call of its row alone.
  const struct {
    const char* name;
    std::function<int(long k, qrpc_server_window** window)> make;
    long allocations;
  } cases[] = {
      // The method, then the table's room for it; the window then answers it.
      {"a method",
       [&](long k, qrpc_server_window** window) {
         qrpc_test::exhaust_heap_from(k);
         const int code = qrpc_server_methods_add(empty, "echo", 4, copy_or_one, &copies_failed);
         qrpc_test::exhaust_heap_from(0);
         if (code != QRPC_SERVER_OK) return code;
         return qrpc_server_window_create(empty, nullptr, nullptr, window);
       },
       2},
      // The handle, the table's copy and its method; a window of its own
      // class, and one of a unique class with a title.
      {"a window",
       [&](long k, qrpc_server_window** window) {
         qrpc_test::exhaust_heap_from(k);
         const int code = qrpc_server_window_create(echoing, L"qrpc_oom_window", nullptr, window);
         qrpc_test::exhaust_heap_from(0);
         return code;
       },
       3},
      {"a window with a title",
       [&](long k, qrpc_server_window** window) {
         qrpc_server_window_options options = {};
         options.title = L"a title longer than a short string keeps";
         qrpc_test::exhaust_heap_from(k);
         const int code = qrpc_server_window_create(echoing, nullptr, &options, window);
         qrpc_test::exhaust_heap_from(0);
         return code;
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (long k = 1;; ++k) {
      SCOPED_TRACE("exhausted from allocation " + std::to_string(k));
      const std::size_t refused = heap.refused;
      const std::set<void*> held_before = heap.held;
      const int code = make_and_serve(static_cast<std::uint32_t>(k),
                                      [&](qrpc_server_window** w) { return c.make(k, w); });
      if (heap.refused == refused) {
        EXPECT_EQ(code, QRPC_SERVER_OK);
        EXPECT_EQ(k - 1, c.allocations);
        break;
      }
      EXPECT_EQ(code, QRPC_SERVER_E_NO_MEMORY);
      EXPECT_EQ(heap.held, held_before) << "a block left behind";
      if (testing::Test::HasFailure() || k > c.allocations) break;
    }
  }
  EXPECT_EQ(copies_failed, 0);
  qrpc_server_methods_free(empty);
  qrpc_server_methods_free(echoing);
  EXPECT_TRUE(heap.held.empty());
}

TEST(ServerDllExhausted, HandleInvokeAnswersAtEachAllocationOnAFreshThread) {
  qrpc_server_buffer* buffer = nullptr;
  ASSERT_EQ(qrpc_server_buffer_new(&buffer), QRPC_SERVER_OK);
  const struct {
    const char* name;
    qrpc_server_buffer* buffer;
  } cases[] = {{"memory of its own", nullptr}, {"a request buffer", buffer}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int copies_failed = 0;
    const long allocations = for_each_exhaustion([&](std::uint32_t n, long k) {
      int code = -1;
      on_fresh_thread([&] {
        qrpc_test::exhaust_heap_from(k);
        code = qrpc_server_handle_invoke(GetCurrentProcessId(), n, copy_or_one, &copies_failed,
                                         nullptr, c.buffer);
        qrpc_test::exhaust_heap_from(0);
      });
      // Each round finds the buffer empty.
      if (c.buffer != nullptr) qrpc_server_buffer_release(c.buffer);
      return code == QRPC_SERVER_OK;
    });
    // The request's copy, then the result's, whose failure the handler saw.
    EXPECT_EQ(allocations, 2);
    EXPECT_EQ(copies_failed, 1);
  }
  qrpc_server_buffer_free(buffer);
}

TEST(ServerDllExhausted, WindowAnswersAtEachAllocationOnAFreshThread) {
  int copies_failed = 0;
  qrpc_server_methods* const methods = echo_table(copies_failed);
  ASSERT_NE(methods, nullptr);
  const long allocations = for_each_exhaustion([&](std::uint32_t n, long k) {
    // The window lives on a fresh thread; the invoke comes from this one.
    const qrpc::unique_handle made(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    qrpc_server_window* window = nullptr;
    int ran = -1;
    qrpc_test::sent sent;
    const std::function<void()> serve = [&] {
      EXPECT_EQ(qrpc_server_window_create(methods, nullptr, nullptr, &window), QRPC_SERVER_OK);
      SetEvent(made.get());
      if (window == nullptr) return;
      ran = qrpc_server_window_run(window);
      EXPECT_EQ(qrpc_server_window_destroy(window), QRPC_SERVER_OK);
    };
    const qrpc::unique_handle thread = start_fresh_thread(serve);
    if (!thread) return false;
    WaitForSingleObject(made.get(), INFINITE);
    if (window != nullptr) {
      qrpc_test::exhaust_heap_from(k);
      sent = qrpc_test::send_invoke(qrpc_server_window_hwnd(window), n, 10000);
      qrpc_test::exhaust_heap_from(0);
      qrpc_server_window_stop(window);
    }
    WaitForSingleObject(thread.get(), INFINITE);
    EXPECT_EQ(ran, QRPC_SERVER_OK);
    return sent.delivered && sent.answered;
  });
  // The request buffer's room, then the result's copy, whose failure the
  // handler saw.
  EXPECT_EQ(allocations, 2);
  EXPECT_EQ(copies_failed, 1);
  qrpc_server_methods_free(methods);
}

}  // namespace
