/*
 * Creates, fills and frees the settings object that callers hold as an opaque pointer and pass to
 * qiv_rpc_invoke. A setter that refuses an argument returns -1 and leaves the context as it was;
 * the values set serve later invokes until replaced.
 */
#include "api/context.h"

#include <new>

#include "qrpc_client.h"

using qrpc::rpc_context;

namespace {

rpc_context* as_context(void* context) { return static_cast<rpc_context*>(context); }

}  // namespace

void* qiv_rpc_alloc_context() {
  // A nothrow new: a thread's first throw takes memory of its own, without
  // which the process aborts.
  return new (std::nothrow) rpc_context;
}

void qiv_rpc_free_context(void* context) { delete as_context(context); }

int qiv_rpc_set_target_window(void* context, HWND window) {
  if (context == nullptr || window == nullptr) return -1;
  as_context(context)->settings.target_window = window;
  return 0;
}

int qiv_rpc_set_timeout(void* context, unsigned int milliseconds) {
  if (context == nullptr) return -1;
  as_context(context)->settings.timeout = milliseconds;
  return 0;
}

int qiv_rpc_set_shared_memory_min_size(void* context, unsigned int bytes) {
  if (context == nullptr || bytes < qrpc::least_min_section_size) return -1;
  as_context(context)->settings.min_size = bytes;
  return 0;
}

// Stores the pointer, not a copy, so the bytes must stay valid until the invokes that use them
// return.
int qiv_rpc_set_method(void* context, const char* bytes, unsigned int size) {
  if (context == nullptr || bytes == nullptr || size == 0) return -1;
  as_context(context)->method = bytes;
  as_context(context)->method_size = size;
  return 0;
}

// Size 0 is accepted here, but only with a non-null pointer: an invoke reports null params as not
// set.
int qiv_rpc_set_params(void* context, const char* bytes, unsigned int size) {
  if (context == nullptr || bytes == nullptr) return -1;
  as_context(context)->settings.params = bytes;
  as_context(context)->settings.params_size = size;
  return 0;
}
