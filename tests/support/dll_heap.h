// The C heap of a DLL of this tree as the DLL sees it, for the programs that
// test the DLL at the limits of its memory: its imports of msvcrt.dll's
// malloc, calloc, realloc and free are pointed at functions of the test
// program, which count the blocks that the DLL holds and, from a chosen
// request on, refuse every one, as a heap with no room left does. One DLL per
// program; the DLL's allocations must not race with the program's changes of
// the heap's settings.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <set>

namespace qrpc_test {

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
  // When positive, the request of that number from now exhausts the heap:
  // it and every later one fail.
  long exhausted_from = 0;
  // The blocks that the DLL was given and has not freed.
  std::set<void*> held;
  // The requests made, and those refused.
  std::size_t requests = 0;
  std::size_t refused = 0;
};

inline dll_heap heap;

// Makes the n-th request for memory from now (1 = the next) and every later
// one fail; 0 gives the heap its room back.
inline void exhaust_heap_from(long n) {
  heap.exhausted_from = n;
  heap.exhausted = false;
}

// Counts a request; true when the heap refuses it.
inline bool refuses_request() {
  ++heap.requests;
  if (heap.exhausted_from > 0 && --heap.exhausted_from == 0) heap.exhausted = true;
  if (!heap.exhausted) return false;
  ++heap.refused;
  return true;
}

// Returns block, held by the DLL when not null.
inline void* held_block(void* block) {
  if (block != nullptr) heap.held.insert(block);
  return block;
}

inline void* __cdecl dll_malloc(std::size_t size) {
  return refuses_request() ? nullptr : held_block(heap.real_malloc(size));
}

inline void* __cdecl dll_calloc(std::size_t count, std::size_t size) {
  return refuses_request() ? nullptr : held_block(heap.real_calloc(count, size));
}

inline void* __cdecl dll_realloc(void* block, std::size_t size) {
  if (refuses_request()) return nullptr;
  void* const moved = heap.real_realloc(block, size);
  if (moved != nullptr || size == 0) heap.held.erase(block);
  return held_block(moved);
}

inline void __cdecl dll_free(void* block) {
  heap.held.erase(block);
  heap.real_free(block);
}

// Points module's import of name from dll at replacement and returns what it
// pointed at; null when the module imports no such function.
inline void* repoint_import(HMODULE module, const char* dll, const char* name, void* replacement) {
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

// Points dll's import of name at replacement, keeping the real one in real;
// false when the DLL does not import it.
template <typename Function>
bool hook_import(HMODULE dll, const char* name, Function replacement, Function& real) {
  real = reinterpret_cast<Function>(
      repoint_import(dll, "msvcrt.dll", name, reinterpret_cast<void*>(replacement)));
  return real != nullptr;
}

// Points dll's C heap at the counting functions above; false when one of its
// imports is missing.
inline bool hook_dll_heap(HMODULE dll) {
  return hook_import(dll, "malloc", &dll_malloc, heap.real_malloc) &&
         hook_import(dll, "calloc", &dll_calloc, heap.real_calloc) &&
         hook_import(dll, "realloc", &dll_realloc, heap.real_realloc) &&
         hook_import(dll, "free", &dll_free, heap.real_free);
}

}  // namespace qrpc_test
