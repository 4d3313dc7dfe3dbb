#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "api/context.h"
#include "qrpc_client.h"

using qrpc::invoke_result;
using qrpc::rpc_context;

namespace {

invoke_result* as_result(void* result) { return static_cast<invoke_result*>(result); }

// True when the result completed with server error code 0, so its data may
// be handed out.
bool has_data(const invoke_result& result) {
  return result.invoke_error_code == 0 && result.response.server_error_code == 0;
}

}  // namespace

void* qiv_rpc_invoke(void* context, unsigned int invoke_number) {
  if (context == nullptr) return nullptr;
  const rpc_context& ctx = *static_cast<const rpc_context*>(context);
  try {
    std::string method;
    if (ctx.method != nullptr) method.assign(ctx.method, ctx.method_size);
    std::unique_ptr<invoke_result> result(new invoke_result);
    result->invoke_error_code =
        qrpc::rpc_exchange(ctx.settings, method, invoke_number, result->response);
    return result.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    // A request too long for any buffer of the platform: as good as exhausted.
    return nullptr;
  }
}

const char* qiv_rpc_get_result_data(void* result, unsigned int* size) {
  if (result == nullptr || !has_data(*as_result(result))) return nullptr;
  const qrpc::byte_span data = as_result(result)->response.result_data;
  if (size != nullptr) *size = data.size;
  return data.empty() ? nullptr : reinterpret_cast<const char*>(data.data);
}

int qiv_rpc_get_invoke_error_code(void* result, unsigned int* out) {
  if (result == nullptr || out == nullptr) return -1;
  *out = as_result(result)->invoke_error_code;
  return 0;
}

int qiv_rpc_get_server_error_code(void* result, unsigned int* out) {
  if (result == nullptr || out == nullptr) return -1;
  *out = as_result(result)->response.server_error_code;
  return 0;
}

const char* qiv_rpc_get_invoke_error_msg(void* result) {
  if (result == nullptr) return nullptr;
  return as_result(result)->response.invoke_error_msg.c_str();
}

void qiv_rpc_free_invoke_result(void* result) { delete as_result(result); }
