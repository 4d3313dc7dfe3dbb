// A client compiled as C++14 against qrpc::client alone, which asks for no
// newer standard. The check fails when CXX_STANDARD did not reach the
// compiler, as it must for the C++14 server consumer to show anything.
static_assert(__cplusplus == 201402L, "this consumer must be compiled as C++14");

#include "qrpc_client.h"

int main() {
  void* context = qiv_rpc_alloc_context();
  if (context == nullptr) return 1;
  const int status = qiv_rpc_set_timeout(context, 1);
  qiv_rpc_free_context(context);
  return status == 0 ? 0 : 1;
}
