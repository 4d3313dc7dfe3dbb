// Calls the functions of qrpc_client.h by their MSVC-decorated names, which
// only qrpc_client.lib resolves for a program in the MSVC ABI, and one of
// qrpc_server_c.h by its plain name, from qrpc_server.lib.
#include "qrpc_client.h"
#include "qrpc_server_c.h"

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

// Returns the text of a return code of qrpc_server.dll.
__declspec(dllexport) const char* server_text(int code) { return qrpc_server_error_text(code); }
