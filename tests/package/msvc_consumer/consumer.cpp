// Calls the functions of qrpc_client.h by their MSVC-decorated names, which
// only qrpc_client.lib resolves for a program in the MSVC ABI.
#include "qrpc_client.h"

// Makes one invoke into window and returns its invoke error code, or -1.
__declspec(dllexport) int invoke_once(HWND window) {
  void* context = qiv_rpc_alloc_context();
  if (context == nullptr) return -1;
  qiv_rpc_set_target_window(context, window);
  qiv_rpc_set_method(context, "echo", 4);
  qiv_rpc_set_params(context, "", 0);
  void* result = qiv_rpc_invoke(context, 1);
  qiv_rpc_free_context(context);
  unsigned int code = 0;
  const int status = qiv_rpc_get_invoke_error_code(result, &code);
  qiv_rpc_free_invoke_result(result);
  return status == 0 ? static_cast<int>(code) : -1;
}
