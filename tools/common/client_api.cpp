#include "client_api.h"

#include <windows.h>

#include "program_dir.h"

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

}  // namespace

bool load_client_api(client_api& api, std::string& error) {
  // A full path: the DLL beside this program, never one found elsewhere.
  const HMODULE dll = LoadLibraryW((program_dir() + L"qrpc_client.dll").c_str());
  if (dll == nullptr) {
    error = "cannot load qrpc_client.dll from this program's directory: error(" +
            std::to_string(GetLastError()) + ")";
    return false;
  }
  const char* missing = nullptr;
  const auto need = [&](const char* name, auto& fn) {
    if (!bind(dll, name, fn) && missing == nullptr) missing = name;
  };
#define QRPC_CLIENT_API_BIND(member, name) need(name, api.member);
  QRPC_CLIENT_EXPORTS(QRPC_CLIENT_API_BIND)
#undef QRPC_CLIENT_API_BIND
  if (missing != nullptr) {
    error = std::string("qrpc_client.dll has no export ") + missing;
    return false;
  }
  return true;
}

}  // namespace qrpc_tools
