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

// A C handler with its user pointer, called as the helper's handler. The
// result that its reply copied, taken from the C heap without a throw, is
// kept until the next call or the end of the object, so past the handler's
// return until the response has been written; a nested invoke's response is
// written before the outer handler returns.
class c_handler {
 public:
  c_handler(qrpc_server_handler handler, void* user) : handler_(handler), user_(user) {}
  // A copy keeps no result: a window's copy of a table answers on its own
  // thread.
  c_handler(const c_handler& other);
  c_handler& operator=(const c_handler&) = delete;

  // Calls the handler and returns its reply, which views the kept copy.
  reply operator()(const request& r) const;

 private:
  qrpc_server_handler handler_;
  void* user_;
  mutable detail::heap_bytes kept_;
};

// Writes into out the helper's options for those of the C caller (null: the
// defaults; a field of 0: its default); false, leaving out alone, when a field
// is out of range.
bool c_options(const qrpc_server_options* given, options& out);

}  // namespace server
}  // namespace qrpc
