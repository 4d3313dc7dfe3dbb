// The DLL's nothrow operator new, on the C heap without a throw. The
// runtime's own calls the throwing operator new and catches its
// std::bad_alloc, but a thread's first throw takes memory of its own (with
// MinGW, the exception globals are emulated thread-local storage, allocated
// on first use), and when that too runs out the process aborts. Linked into
// the DLL alone, so that the host tests' allocator, which replaces the
// throwing operator new, still reaches every allocation of the library.
#include <cstdlib>
#include <new>

namespace {

// Returns size bytes of the C heap, at least one, or null.
void* allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
