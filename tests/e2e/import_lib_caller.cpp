// A MinGW program that uses qrpc_client.dll the ordinary way: the declarations
// of qrpc_client.h, resolved by the import library. It makes one echo invoke
// against e2e_server.exe; exit status 0 when the echo came back exactly.
#include <cstdio>
#include <string>

#include "e2e_process.h"
#include "qrpc_client.h"

// Returns 0 when an echo of bytes with NULs in them came back exactly.
int main() {
  const e2e::server_process server(e2e::unique_class(L"import"));
  if (!server.error().empty()) {
    std::fprintf(stderr, "import_lib_caller: %s\n", server.error().c_str());
    return 1;
  }
  const std::string params("through the import library\0with NULs\0", 38);
  void* context = qiv_rpc_alloc_context();
  if (context == nullptr || qiv_rpc_set_target_window(context, server.window()) != 0 ||
      qiv_rpc_set_method(context, "echo", 4) != 0 ||
      qiv_rpc_set_params(context, params.data(), static_cast<unsigned>(params.size())) != 0 ||
      qiv_rpc_set_timeout(context, 30000) != 0) {
    std::fputs("import_lib_caller: context setup failed\n", stderr);
    qiv_rpc_free_context(context);
    return 1;
  }
  void* result = qiv_rpc_invoke(context, 1);
  qiv_rpc_free_context(context);
  unsigned invoke_code = 1;
  unsigned server_code = 1;
  unsigned size = 0;
  qiv_rpc_get_invoke_error_code(result, &invoke_code);
  qiv_rpc_get_server_error_code(result, &server_code);
  const char* data = qiv_rpc_get_result_data(result, &size);
  const char* message = qiv_rpc_get_invoke_error_msg(result);
  const bool echoed =
      invoke_code == 0 && server_code == 0 && data != nullptr && std::string(data, size) == params;
  std::printf("import_lib_caller: invoke code %u (%s), server code %u, %u result bytes: %s\n",
              invoke_code, message != nullptr ? message : "no result", server_code, size,
              echoed ? "echo exact" : "echo WRONG");
  qiv_rpc_free_invoke_result(result);
  return echoed ? 0 : 1;
}
