// A program built as every Windows binary of this tree is, for
// stack_guard_test: with "overrun" it writes past a local buffer and exits
// with 0 should the function return; with "guard" it exits with the low 32
// bits of its stack protector's guard.
#include <cstdint>
#include <cstring>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

// The length of the buffer that overrun_local writes past.
constexpr unsigned buffer_size = 16;
// How far past its end it writes: over the guard's copy in the frame.
constexpr unsigned overrun = 64;

// How many bytes overrun_local writes, read at run time so that the compiler
// cannot see where the writes end.
volatile unsigned end_of_writes = buffer_size + overrun;

// Writes end_of_writes bytes into a buffer of buffer_size bytes, through a
// volatile pointer, so that the compiler keeps every write and cannot see
// where they go.
__attribute__((noinline)) void overrun_local() {
  char buffer[buffer_size];
  volatile char* volatile target = buffer;
  for (unsigned i = 0; i < end_of_writes; ++i) target[i] = 'x';
}

}  // namespace

// Runs the case named by the first argument.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "overrun") == 0) {
    overrun_local();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "guard") == 0) {
    return static_cast<int>(static_cast<std::uint32_t>(__stack_chk_guard));
  }
  return 1;
}
