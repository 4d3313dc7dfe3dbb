// A program that wine_fault_test.sh runs under scripts/wine.sh: it faults
// where its one argument says, or, given "exits", ends with a status of its
// own.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// The status that the program ends with when it does not fault.
constexpr int own_status = 7;

// Writes through a null pointer, which the compiler cannot see coming.
DWORD WINAPI fault(void*) {
  volatile int* volatile target = nullptr;
  *target = 1;
  return 0;
}

}  // namespace

// Faults in the main thread ("main"), in a second thread that the main
// thread waits for ("thread"), or with the process heap locked ("heap");
// "exits" ends with own_status; anything else with 2.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* const where = argv[1];
  // Said before the fault, so that the test sees that the program's own
  // output reaches the caller.
  std::printf("faulting program: %s\n", where);
  std::fflush(stdout);
  if (std::strcmp(where, "main") == 0) {
    fault(nullptr);
  } else if (std::strcmp(where, "thread") == 0) {
    const HANDLE thread = CreateThread(nullptr, 0, fault, nullptr, 0, nullptr);
    if (thread == nullptr) return 2;
    WaitForSingleObject(thread, INFINITE);
  } else if (std::strcmp(where, "heap") == 0) {
    // As a fault inside the heap's own code leaves it.
    HeapLock(GetProcessHeap());
    fault(nullptr);
  } else if (std::strcmp(where, "exits") == 0) {
    return own_status;
  }
  return 2;
}
