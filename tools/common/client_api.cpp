#include "client_api.h"

#include <windows.h>

namespace qrpc_tools {
namespace {

// Binds the export called name into fn; false when the DLL has no such export.
template <typename Function>
bool bind(HMODULE dll, const char* name, Function& fn) {
  const FARPROC proc = GetProcAddress(dll, name);
  // Through void*: a FARPROC is a function pointer of another type.
  fn = reinterpret_cast<Function>(reinterpret_cast<void*>(proc));
  return proc != nullptr;
}

// Returns the directory of this program's file, with its final backslash.
std::wstring program_directory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

}  // namespace

bool load_client_api(client_api& api, std::string& error) {
  // A full path: the DLL beside this program, never one found elsewhere.
  const HMODULE dll = LoadLibraryW((program_directory() + L"qrpc_client.dll").c_str());
  if (dll == nullptr) {
    error = "cannot load qrpc_client.dll from this program's directory: error(" +
            std::to_string(GetLastError()) + ")";
    return false;
  }
  const char* missing = nullptr;
  const auto need = [&](const char* name, auto& fn) {
    if (!bind(dll, name, fn) && missing == nullptr) missing = name;
  };
  need("?qiv_rpc_alloc_context@@YAPAXXZ", api.alloc_context);
  need("?qiv_rpc_free_context@@YAXPAX@Z", api.free_context);
  need("?qiv_rpc_set_target_window@@YAHPAXPAUHWND__@@@Z", api.set_target_window);
  need("?qiv_rpc_set_timeout@@YAHPAXI@Z", api.set_timeout);
  need("?qiv_rpc_set_shared_memory_min_size@@YAHPAXI@Z", api.set_shared_memory_min_size);
  need("?qiv_rpc_set_method@@YAHPAXPBDI@Z", api.set_method);
  need("?qiv_rpc_set_params@@YAHPAXPBDI@Z", api.set_params);
  need("?qiv_rpc_invoke@@YAPAXPAXI@Z", api.invoke);
  need("?qiv_rpc_get_result_data@@YAPBDPAXPAI@Z", api.get_result_data);
  need("?qiv_rpc_get_invoke_error_code@@YAHPAXPAI@Z", api.get_invoke_error_code);
  need("?qiv_rpc_get_server_error_code@@YAHPAXPAI@Z", api.get_server_error_code);
  need("?qiv_rpc_get_invoke_error_msg@@YAPBDPAX@Z", api.get_invoke_error_msg);
  need("?qiv_rpc_free_invoke_result@@YAXPAX@Z", api.free_invoke_result);
  if (missing != nullptr) {
    error = std::string("qrpc_client.dll has no export ") + missing;
    return false;
  }
  return true;
}

}  // namespace qrpc_tools
