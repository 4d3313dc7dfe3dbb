// The functions of qrpc_client.dll, bound by their exported names at run time.
#pragma once

#include <string>

#include "qrpc_client.h"
#include "qrpc_export_names.h"

namespace qrpc_tools {

// One pointer per export, typed by the declarations of qrpc_client.h.
struct client_api {
#define QRPC_CLIENT_API_MEMBER(member, name) decltype(&qiv_rpc_##member) member;
  QRPC_CLIENT_EXPORTS(QRPC_CLIENT_API_MEMBER)
#undef QRPC_CLIENT_API_MEMBER
};

// Loads qrpc_client.dll from the directory of this program and binds every
// export into api; false with a one-line error when the DLL or a name is
// missing. The DLL stays loaded for the life of the process.
bool load_client_api(client_api& api, std::string& error);

}  // namespace qrpc_tools
