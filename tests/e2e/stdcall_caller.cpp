// A 32-bit caller compiled with stdcall as its default convention (-mrtd,
// as /Gz is for MSVC): it calls each function of qrpc_client.h through the
// import library, with a window that names no window (the invoke fails at
// once, with code 3), and checks that the stack pointer is where it was. A
// function called as stdcall while it is cdecl leaves its arguments on the
// stack. Exits 0, or 1 with a line on what went wrong.
#include <windows.h>

#include <cstdio>

#include "qrpc_client.h"

namespace {

// Returns the stack pointer.
inline unsigned int stack_pointer() {
  unsigned int sp;
  asm volatile("movl %%esp, %0" : "=r"(sp));
  return sp;
}

}  // namespace

int __cdecl main() {
  const unsigned int before = stack_pointer();
  int failures = 0;
  for (int round = 0; round < 100; ++round) {
    void* const context = qiv_rpc_alloc_context();
    if (context == nullptr) return 1;
    // A handle that names no window: the invoke asks for its process and fails.
    failures += qiv_rpc_set_target_window(context, reinterpret_cast<HWND>(0x7FF0)) != 0;
    failures += qiv_rpc_set_timeout(context, 1000) != 0;
    failures += qiv_rpc_set_shared_memory_min_size(context, 4096) != 0;
    failures += qiv_rpc_set_method(context, "echo", 4) != 0;
    failures += qiv_rpc_set_params(context, "x", 1) != 0;
    void* const result = qiv_rpc_invoke(context, static_cast<unsigned int>(round));
    unsigned int code = 0;
    unsigned int size = 0;
    failures += qiv_rpc_get_invoke_error_code(result, &code) != 0 || code != 3;
    failures += qiv_rpc_get_server_error_code(result, &code) != 0 || code != 1;
    failures += qiv_rpc_get_result_data(result, &size) != nullptr;
    failures += qiv_rpc_get_invoke_error_msg(result) == nullptr;
    qiv_rpc_free_invoke_result(result);
    qiv_rpc_free_context(context);
  }
  const unsigned int after = stack_pointer();
  if (after != before || failures != 0) {
    std::printf("stack pointer %#x before, %#x after; %d failed calls\n", before, after, failures);
    return 1;
  }
  std::printf("stdcall caller: ok\n");
  return 0;
}
