// qrpc_client.dll at the limits of its process, loaded from its path and
// bound by its exported names: memory that runs out under the DLL's own
// allocator, and a method longer than a 32-bit process's strings can hold.
// The DLL's imports of the C heap functions are pointed at ones of this
// program, which count what the DLL holds and, once the room they were given
// is spent, refuse it all, as a heap with no room left does.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "client_api.h"
#include "codec/bytes.h"
#include "protocol/invoke_message.h"
#include "protocol/naming.h"
#include "protocol/response.h"
#include "support/dll_heap.h"
#include "support/import_patch.h"
#include "win32/owners.h"

namespace {

qrpc_tools::client_api api;

using qrpc_test::exhaust_heap_from;
using qrpc_test::heap;

// Loads the DLL and hooks its C heap; any failure stops every test.
class limits_environment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(qrpc_tools::load_client_api(api, error)) << error;
    const HMODULE dll = GetModuleHandleW(L"qrpc_client.dll");
    ASSERT_NE(dll, nullptr);
    ASSERT_TRUE(qrpc_test::hook_dll_heap(dll));
  }
};

const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new limits_environment);

// Runs qiv_rpc_alloc_context with the heap exhausted, in a thread of its own,
// in which the DLL has never thrown; returns what it returned.
DWORD WINAPI alloc_context_exhausted(LPVOID out) {
  exhaust_heap_from(1);
  *static_cast<void**>(out) = api.alloc_context();
  exhaust_heap_from(0);
  return 0;
}

TEST(Exhaustion, AllocContextGivesNullAndHoldsNothing) {
  // The context comes from the hooked heap, so the refusals reach it.
  void* const context = api.alloc_context();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(heap.held.count(context), 1u);
  api.free_context(context);
  EXPECT_TRUE(heap.held.empty());

  // A first throw in a thread takes memory of its own, which an exhausted
  // heap refuses: the thread must not need one.
  void* refused_context = &heap;
  HANDLE thread = CreateThread(nullptr, 0, alloc_context_exhausted, &refused_context, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(refused_context, nullptr);
  EXPECT_GT(heap.refused, 0u);
  EXPECT_TRUE(heap.held.empty());
}

// The hooks see every block of the DLL's own: it imports no other function
// that hands out memory to be freed later.
TEST(Exhaustion, TheDllTakesMemoryOnlyThroughTheHookedFunctions) {
  const struct {
    const char* dll;
    const char* function;
  } others[] = {
      {"msvcrt.dll", "_strdup"},       {"msvcrt.dll", "_wcsdup"},
      {"msvcrt.dll", "_recalloc"},     {"msvcrt.dll", "_aligned_malloc"},
      {"msvcrt.dll", "_expand"},       {"kernel32.dll", "HeapAlloc"},
      {"kernel32.dll", "HeapReAlloc"}, {"kernel32.dll", "LocalAlloc"},
      {"kernel32.dll", "GlobalAlloc"}, {"kernel32.dll", "VirtualAlloc"},
  };
  const HMODULE dll = GetModuleHandleW(L"qrpc_client.dll");
  ASSERT_NE(dll, nullptr);
  for (const auto& other : others) {
    EXPECT_EQ(qrpc_test::import_slot(dll, other.dll, other.function), nullptr) << other.function;
  }
}

// The section of an invoke and a view of it, both null when it is not there.
struct response_room {
  qrpc::unique_handle section;
  qrpc::unique_view view;
};

// Opens the section of the invoke that the client of process wparam
// numbered lparam, and maps the room of a response with a result of
// result_size bytes.
response_room open_response_room(WPARAM wparam, LPARAM lparam, std::uint32_t result_size) {
  const std::u16string name =
      qrpc::section_name(static_cast<std::uint32_t>(wparam), GetCurrentProcessId(),
                         static_cast<std::uint32_t>(lparam));
  response_room room;
  room.section.reset(
      OpenFileMappingW(FILE_MAP_WRITE, FALSE, reinterpret_cast<LPCWSTR>(name.c_str())));
  if (!room.section) return room;
  room.view.reset(MapViewOfFile(room.section.get(), FILE_MAP_WRITE, 0, 0,
                                static_cast<SIZE_T>(qrpc::response_frame_size(true, result_size))));
  return room;
}

// The result of every invoke that the answering window answers.
constexpr char answer[] = "r";

// The procedure of the answering window: the invoke message is answered with
// server error code 0 and the result answer, written by this program's own
// code, outside the DLL's heap.
LRESULT CALLBACK answering_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != qrpc::rpc_invoke_message) return DefWindowProcW(window, message, wparam, lparam);
  const qrpc::byte_span result = {reinterpret_cast<const unsigned char*>(answer),
                                  sizeof answer - 1};
  const response_room room = open_response_room(wparam, lparam, result.size);
  if (!room.view) return 0;
  const qrpc::invoke_key_bytes key =
      qrpc::invoke_key(static_cast<std::uint32_t>(wparam), static_cast<std::uint32_t>(lparam));
  qrpc::write_response(key, 0, &result, room.view.get());
  return 1;
}

// The window classes of the exhaustion runs: one answers, one leaves the
// invoke message unanswered.
constexpr wchar_t answering_class[] = L"qrpc_dll_limits_answering";
constexpr wchar_t silent_class[] = L"qrpc_dll_limits_silent";

// Registers the class name of procedure for this program; false on failure.
bool register_class(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name;
  return RegisterClassW(&window_class) != 0;
}

// One invoke with the DLL's heap given room for a number of requests: what
// it was given, and what it gave.
struct exhaustion_run {
  void* context = nullptr;  // set up but for the window
  const wchar_t* window_class = nullptr;
  std::size_t room = 0;
  unsigned invoke_number = 0;

  bool window_made = false;
  std::size_t refused = 0;
  bool has_result = false;
  unsigned invoke_code = 0;
  std::string message;
  std::string data;
};

// Runs the invoke of the exhaustion_run at run in the calling thread, to a
// window of its own class on this thread, with the heap's room as the run
// says while the invoke runs.
DWORD WINAPI invoke_with_room(LPVOID run_pointer) {
  exhaustion_run& run = *static_cast<exhaustion_run*>(run_pointer);
  const HWND window = CreateWindowExW(0, run.window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
  run.window_made = window != nullptr && api.set_target_window(run.context, window) == 0;
  if (!run.window_made) return 0;
  const std::size_t refused_before = heap.refused;
  // The request past the room is the first refused.
  exhaust_heap_from(static_cast<long>(run.room) + 1);
  void* const result = api.invoke(run.context, run.invoke_number);
  exhaust_heap_from(0);
  run.refused = heap.refused - refused_before;
  run.has_result = result != nullptr;
  if (result != nullptr) {
    api.get_invoke_error_code(result, &run.invoke_code);
    run.message = api.get_invoke_error_msg(result);
    unsigned size = 0;
    const char* data = api.get_result_data(result, &size);
    if (data != nullptr) run.data.assign(data, size);
    api.free_invoke_result(result);
  }
  DestroyWindow(window);
  return 0;
}

// Each request for memory of an invoke is, in a run of its own, the first
// that the heap refuses, it and every later one, in a thread that has never
// run the DLL before and so has never thrown in it: each such run gives null
// and leaves the DLL holding nothing but the context, and the first run in
// which the heap refuses nothing gives the invoke's result.
TEST(Exhaustion, EachAllocationOfAnInvokeGivesNullInAFreshThread) {
  ASSERT_TRUE(register_class(answering_class, answering_procedure));
  ASSERT_TRUE(register_class(silent_class, DefWindowProcW));
  const struct {
    const char* label;
    const wchar_t* window_class;
    unsigned timeout;
    unsigned invoke_code;
    const char* message;
    const char* data;
  } rows[] = {
      {"answered", answering_class, 0, 0, "", answer},
      {"answered within a timeout", answering_class, 1000, 0, "", answer},
      {"unanswered", silent_class, 0, 1, "rsp_magic_data check fail.", ""},
  };
  // No invoke makes nearly as many requests: a run past it means that the
  // refusals never end the invoke.
  constexpr std::size_t most_requests = 64;
  unsigned invoke_number = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    void* const context = api.alloc_context();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(api.set_method(context, "ab", 2), 0);
    ASSERT_EQ(api.set_params(context, "", 0), 0);
    ASSERT_EQ(api.set_timeout(context, row.timeout), 0);
    const std::set<void*> context_only = {context};
    std::size_t failed_runs = 0;
    for (std::size_t room = 0;; ++room) {
      SCOPED_TRACE(testing::Message() << "room for " << room << " requests");
      exhaustion_run run;
      run.context = context;
      run.window_class = row.window_class;
      run.room = room;
      run.invoke_number = invoke_number++;
      const HANDLE thread = CreateThread(nullptr, 0, invoke_with_room, &run, 0, nullptr);
      ASSERT_NE(thread, nullptr);
      EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
      CloseHandle(thread);
      ASSERT_TRUE(run.window_made);
      EXPECT_EQ(heap.held, context_only);
      if (run.refused == 0) {
        ASSERT_TRUE(run.has_result);
        EXPECT_EQ(run.invoke_code, row.invoke_code);
        EXPECT_EQ(run.message, row.message);
        EXPECT_EQ(run.data, row.data);
        break;
      }
      EXPECT_FALSE(run.has_result);
      ++failed_runs;
      ASSERT_LT(room, most_requests);
    }
    // The invoke takes its memory from the hooked heap, so the refusals reach it.
    EXPECT_GT(failed_runs, 0u);
    api.free_context(context);
  }
}

// A 32-bit process's strings hold less than 2^30 bytes, so the DLL's copy of
// such a method fails at its length before it reads a byte: the method may
// point at memory that is only reserved.
TEST(LongMethod, OfTwoToThe30BytesGivesNullIn32Bits) {
  constexpr unsigned int method_size = 1u << 30;
  if (std::string().max_size() >= method_size) {
    GTEST_SKIP() << "this process's strings can hold such a method";
  }
  void* const method = VirtualAlloc(nullptr, method_size, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(method, nullptr) << "no room to reserve 1 GiB: error(" << GetLastError() << ")";
  void* const context = api.alloc_context();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(api.set_target_window(context, GetDesktopWindow()), 0);
  EXPECT_EQ(api.set_method(context, static_cast<const char*>(method), method_size), 0);
  EXPECT_EQ(api.set_params(context, "", 0), 0);
  EXPECT_EQ(api.invoke(context, 1), nullptr);
  api.free_context(context);
  VirtualFree(method, 0, MEM_RELEASE);
}

}  // namespace
