// The functions of qrpc_client.dll, bound by their exported names at run time.
#pragma once

#include <string>

#include "qrpc_client.h"

namespace qrpc_tools {

// One pointer per export, typed by the declarations of qrpc_client.h.
struct client_api {
  decltype(&qiv_rpc_alloc_context) alloc_context;
  decltype(&qiv_rpc_free_context) free_context;
  decltype(&qiv_rpc_set_target_window) set_target_window;
  decltype(&qiv_rpc_set_timeout) set_timeout;
  decltype(&qiv_rpc_set_shared_memory_min_size) set_shared_memory_min_size;
  decltype(&qiv_rpc_set_method) set_method;
  decltype(&qiv_rpc_set_params) set_params;
  decltype(&qiv_rpc_invoke) invoke;
  decltype(&qiv_rpc_get_result_data) get_result_data;
  decltype(&qiv_rpc_get_invoke_error_code) get_invoke_error_code;
  decltype(&qiv_rpc_get_server_error_code) get_server_error_code;
  decltype(&qiv_rpc_get_invoke_error_msg) get_invoke_error_msg;
  decltype(&qiv_rpc_free_invoke_result) free_invoke_result;
};

// Loads qrpc_client.dll from the directory of this program and binds every
// export into api; false with a one-line error when the DLL or a name is
// missing. The DLL stays loaded for the life of the process.
bool load_client_api(client_api& api, std::string& error);

}  // namespace qrpc_tools
