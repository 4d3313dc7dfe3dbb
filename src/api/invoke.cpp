#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "api/context.h"
#include "qrpc_client.h"

using qrpc::invoke_code;
using qrpc::invoke_result;
using qrpc::rpc_context;

namespace {

// The longest method that an invoke copies: the most that the platform's
// narrow strings hold, half the largest object. A longer one is refused as
// memory running out, before a byte of it is read.
constexpr std::size_t longest_method = PTRDIFF_MAX / 2;

invoke_result* as_result(void* result) { return static_cast<invoke_result*>(result); }

// True when the result completed with server error code 0, so its data may
// be handed out.
bool has_data(const invoke_result& result) {
  return result.invoke_error_code == 0 && result.response.server_error_code == 0;
}

}  // namespace

// Every allocation is a nothrow one, checked where it is made: a thread's
// first throw takes memory of its own, without which the process aborts.
void* qiv_rpc_invoke(void* context, unsigned int invoke_number) {
  if (context == nullptr) return nullptr;
  const rpc_context& ctx = *static_cast<const rpc_context*>(context);
  std::unique_ptr<char[]> method;
  if (ctx.method != nullptr) {
    if (std::size_t{ctx.method_size} > longest_method) return nullptr;
    method.reset(new (std::nothrow) char[ctx.method_size]);
    if (!method) return nullptr;
    std::memcpy(method.get(), ctx.method, ctx.method_size);
  }
  std::unique_ptr<invoke_result> result(new (std::nothrow) invoke_result);
  if (!result) return nullptr;
  const std::uint32_t code =
      qrpc::rpc_exchange(ctx.settings, std::string_view(method.get(), method ? ctx.method_size : 0),
                         invoke_number, result->response);
  if (code == static_cast<std::uint32_t>(invoke_code::out_of_memory)) return nullptr;
  result->invoke_error_code = code;
  return result.release();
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
