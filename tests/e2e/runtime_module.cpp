// A DLL of this tree's C++ runtime without the wrapper: one function that
// may throw, so that it carries the unwind tables that every C++ DLL of the
// tree carries. Loaded and freed beside the wrapper's plugin, it shows what
// the runtime itself keeps at each load.
#include <stdexcept>

extern "C" __declspec(dllexport) int runtime_module_check(int value) {
  if (value < 0) throw std::invalid_argument("runtime_module_check: below 0");
  return value;
}
