// A server compiled against qrpc::server: as C++17, and as C++14, which the
// package's compile feature raises to C++17 because qrpc_server.h needs it.
static_assert(__cplusplus == 201703L, "qrpc::server must raise its consumer to C++17");

#include "qrpc_server.h"

int main() {
  qrpc::server::method_table methods;
  methods["echo"] = [](const qrpc::server::request& r) {
    qrpc::server::reply answer;
    answer.has_result = true;
    answer.result = r.params;
    return answer;
  };
  qrpc::server::window_server server(methods);
  return server.run() ? 0 : 1;
}
