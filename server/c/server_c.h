// What the C functions of qrpc_server_c.h share: the method table behind its
// handle, and the reading of the C caller's options.
#pragma once

#include "qrpc_server.h"
#include "qrpc_server_c.h"

struct qrpc_server_methods {
  qrpc::server::method_table table;
};

namespace qrpc {
namespace server {

// Writes into out the helper's options for those of the C caller (null: the
// defaults; a field of 0: its default); false, leaving out alone, when a field
// is out of range.
bool c_options(const qrpc_server_options* given, options& out);

}  // namespace server
}  // namespace qrpc
