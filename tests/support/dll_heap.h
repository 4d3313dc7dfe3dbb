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
#include <set>

#include "support/import_patch.h"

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

// Points dll's C heap at the counting functions above, for the rest of the
// program; false when one of its imports is missing.
inline bool hook_dll_heap(HMODULE dll) {
  static patched_import hooked_malloc(dll, "msvcrt.dll", "malloc",
                                      reinterpret_cast<void*>(&dll_malloc));
  static patched_import hooked_calloc(dll, "msvcrt.dll", "calloc",
                                      reinterpret_cast<void*>(&dll_calloc));
  static patched_import hooked_realloc(dll, "msvcrt.dll", "realloc",
                                       reinterpret_cast<void*>(&dll_realloc));
  static patched_import hooked_free(dll, "msvcrt.dll", "free", reinterpret_cast<void*>(&dll_free));
  heap.real_malloc = reinterpret_cast<malloc_fn>(hooked_malloc.original());
  heap.real_calloc = reinterpret_cast<calloc_fn>(hooked_calloc.original());
  heap.real_realloc = reinterpret_cast<realloc_fn>(hooked_realloc.original());
  heap.real_free = reinterpret_cast<free_fn>(hooked_free.original());
  return heap.real_malloc != nullptr && heap.real_calloc != nullptr &&
         heap.real_realloc != nullptr && heap.real_free != nullptr;
}

}  // namespace qrpc_test
