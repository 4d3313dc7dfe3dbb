// qrpc_client.dll at the limits of its process, loaded from its path and
// bound by its exported names: memory that runs out under the DLL's own
// allocator, and a method longer than a 32-bit process's strings can hold.
// The DLL's imports of the C heap functions are pointed at ones of this
// program, which count what the DLL holds and, while told to, refuse it all,
// as a heap with no room left does.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "client_api.h"

namespace {

qrpc_tools::client_api api;

using malloc_fn = void*(__cdecl*)(std::size_t);
using calloc_fn = void*(__cdecl*)(std::size_t, std::size_t);
using realloc_fn = void*(__cdecl*)(void*, std::size_t);
using free_fn = void(__cdecl*)(void*);

// The C heap as the DLL sees it.
struct dll_heap {
  malloc_fn real_malloc = nullptr;
  calloc_fn real_calloc = nullptr;
  realloc_fn real_realloc = nullptr;
  free_fn real_free = nullptr;
  // While set, every request for memory fails.
  bool exhausted = false;
  // The blocks that the DLL was given and has not freed.
  std::set<void*> held;
  // The requests made, and those refused.
  std::size_t requests = 0;
  std::size_t refused = 0;
};

dll_heap heap;

// Counts a request whose result is block; returns block.
void* counted(void* block) {
  ++heap.requests;
  if (block != nullptr) heap.held.insert(block);
  return block;
}

// Returns null, counting a refused request.
void* refuse() {
  ++heap.requests;
  ++heap.refused;
  return nullptr;
}

void* __cdecl dll_malloc(std::size_t size) {
  return heap.exhausted ? refuse() : counted(heap.real_malloc(size));
}

void* __cdecl dll_calloc(std::size_t count, std::size_t size) {
  return heap.exhausted ? refuse() : counted(heap.real_calloc(count, size));
}

void* __cdecl dll_realloc(void* block, std::size_t size) {
  if (heap.exhausted) return refuse();
  void* const moved = heap.real_realloc(block, size);
  if (moved != nullptr || size == 0) heap.held.erase(block);
  return counted(moved);
}

void __cdecl dll_free(void* block) {
  heap.held.erase(block);
  heap.real_free(block);
}

// Points module's import of name from dll at replacement and returns what it
// pointed at; null when the module imports no such function.
void* repoint_import(HMODULE module, const char* dll, const char* name, void* replacement) {
  auto* const base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* named =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(named->Name), name) != 0) continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                          &protection)) {
        return nullptr;
      }
      void* const was = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return was;
    }
  }
  return nullptr;
}

// Points the DLL's C heap at this program's counting functions.
template <typename Function>
bool hook(HMODULE dll, const char* name, Function replacement, Function& real) {
  real = reinterpret_cast<Function>(
      repoint_import(dll, "msvcrt.dll", name, reinterpret_cast<void*>(replacement)));
  return real != nullptr;
}

// Loads the DLL and hooks its C heap; any failure stops every test.
class limits_environment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(qrpc_tools::load_client_api(api, error)) << error;
    const HMODULE dll = GetModuleHandleW(L"qrpc_client.dll");
    ASSERT_NE(dll, nullptr);
    ASSERT_TRUE(hook(dll, "malloc", &dll_malloc, heap.real_malloc));
    ASSERT_TRUE(hook(dll, "calloc", &dll_calloc, heap.real_calloc));
    ASSERT_TRUE(hook(dll, "realloc", &dll_realloc, heap.real_realloc));
    ASSERT_TRUE(hook(dll, "free", &dll_free, heap.real_free));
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
