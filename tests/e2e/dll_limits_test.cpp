// qrpc_client.dll at the limits of its process, loaded from its path and
// bound by its exported names: memory that runs out under the DLL's own
// allocator, and a method longer than a 32-bit process's strings can hold.
// The DLL's imports of the C heap functions are pointed at ones of this
// program, which count what the DLL holds and, while told to, refuse it all,
// as a heap with no room left does.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "client_api.h"
#include "support/dll_heap.h"

namespace {

qrpc_tools::client_api api;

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
  heap.exhausted = true;
  *static_cast<void**>(out) = api.alloc_context();
  heap.exhausted = false;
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
