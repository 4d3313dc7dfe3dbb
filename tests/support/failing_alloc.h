// Test-only control over the global operator new and delete and the C heap's
// malloc and free: count allocations, make the n-th one from now on fail
// (operator new throws std::bad_alloc, a nothrow new and malloc return null),
// and look at each block just before it is freed.
#pragma once

namespace qrpc_test {

// Makes the n-th allocation from now (1 = the next) fail; 0 disarms.
void fail_allocation(long n);

// Returns the number of allocations since the counter was last reset.
long allocation_count();

// Resets the allocation counter to 0.
void reset_allocation_count();

// Calls inspect with each block that operator delete frees from now on, just
// before it frees it; null stops. inspect must not allocate or free.
void inspect_frees(void (*inspect)(const void* block));

// Runs f once per allocation that it makes, failing that allocation, and
// once more with no failure; returns the number of allocations f made.
// f must return true when it saw the failure.
template <typename F>
long for_each_allocation_failure(F f) {
  long k = 1;
  for (;; ++k) {
    fail_allocation(k);
    const bool failed = f();
    fail_allocation(0);
    if (!failed) break;
  }
  return k - 1;
}

}  // namespace qrpc_test
