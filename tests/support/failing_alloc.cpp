#include "support/failing_alloc.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The C heap of the program, which links with --wrap=malloc and --wrap=free:
// its calls of malloc and free reach the __wrap_ functions below, and these
// the real ones.
extern "C" void* __real_malloc(std::size_t size);
extern "C" void __real_free(void* p);

namespace {

// Global because operator new is; armed only by a test's own thread.
std::atomic<long> countdown{0};
std::atomic<long> count{0};
std::atomic<void (*)(const void*)> inspector{nullptr};

// Counts an allocation; true when it is the one that must fail.
bool fails_now() {
  count.fetch_add(1, std::memory_order_relaxed);
  return countdown.load(std::memory_order_relaxed) > 0 &&
         countdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

// Counts an allocation of size bytes and returns it, or null when it is the
// one to fail or the heap has no room.
void* try_allocate(std::size_t size) noexcept {
  if (fails_now()) return nullptr;
  return __real_malloc(size == 0 ? 1 : size);
}

void* allocate(std::size_t size) {
  if (void* p = try_allocate(size)) return p;
  throw std::bad_alloc();
}

// Frees p, shown to the inspector first.
void release(void* p) {
  if (void (*const inspect)(const void*) = inspector.load(std::memory_order_relaxed)) {
    if (p != nullptr) inspect(p);
  }
  __real_free(p);
}

}  // namespace

namespace qrpc_test {

void fail_allocation(long n) { countdown.store(n, std::memory_order_relaxed); }
long allocation_count() { return count.load(std::memory_order_relaxed); }
void reset_allocation_count() { count.store(0, std::memory_order_relaxed); }
void inspect_frees(void (*inspect)(const void*)) {
  inspector.store(inspect, std::memory_order_relaxed);
}

}  // namespace qrpc_test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return try_allocate(size);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

// A malloc that fails as operator new does, and a free that the inspector sees.
extern "C" void* __wrap_malloc(std::size_t size) {
  return fails_now() ? nullptr : __real_malloc(size);
}
extern "C" void __wrap_free(void* p) { release(p); }
