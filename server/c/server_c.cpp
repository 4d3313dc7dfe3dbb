// The plain C functions of qrpc_server_c.h over the C++ server helper: each
// checks its arguments before it changes anything, and no exception leaves it.
#include "server_c.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "protocol/section_size.h"

using qrpc::server::reply;
using qrpc::server::request;

struct qrpc_server_reply {
  reply answer;
};

struct qrpc_server_buffer {
  qrpc::server::request_buffer kept;
};

static_assert(QRPC_SERVER_INVOKE_MESSAGE == qrpc::server::invoke_message, "the C header's message");
static_assert(QRPC_SERVER_RESULT_TOO_LARGE == qrpc::server::error_result_too_large &&
                  QRPC_SERVER_BAD_REQUEST == qrpc::server::error_bad_request &&
                  QRPC_SERVER_UNKNOWN_METHOD == qrpc::server::error_unknown_method &&
                  QRPC_SERVER_HANDLER_FAILED == qrpc::server::error_handler_failed,
              "the C header's codes are the helper's");

namespace {

// The first of the server error codes that the library reserves.
constexpr unsigned int first_reserved_code = 0xFFFFFF00u;

// Returns the C++ handler that calls handler with user and answers with the
// reply that it filled.
qrpc::server::handler adapt(qrpc_server_handler handler, void* user) {
  return [handler, user](const request& r) {
    qrpc_server_reply filled;
    // The checks bounded the request by a 32-bit size. Both point into the
    // helper's copy of the request, so neither is null.
    handler(user, r.method.data(), static_cast<unsigned int>(r.method.size()), r.params.data(),
            static_cast<unsigned int>(r.params.size()), &filled);
    return std::move(filled.answer);
  };
}

}  // namespace

namespace qrpc {
namespace server {

bool c_options(const qrpc_server_options* given, options& out) {
  options made;
  if (given != nullptr) {
    if (given->client_min_size != 0) {
      if (given->client_min_size < qrpc::least_min_section_size) return false;
      made.client_min_size = given->client_min_size;
    }
    if (given->max_request_size != 0) made.max_request_size = given->max_request_size;
  }
  out = made;
  return true;
}

}  // namespace server
}  // namespace qrpc

extern "C" {

const char* QRPC_SERVER_CALL qrpc_server_error_text(int code) {
  switch (code) {
    case QRPC_SERVER_OK:
      return "success";
    case QRPC_SERVER_E_NULL_HANDLE:
      return "a null handle";
    case QRPC_SERVER_E_BAD_ARGUMENT:
      return "a null pointer, an empty name or a size out of range";
    case QRPC_SERVER_E_NO_MEMORY:
      return "out of memory";
    case QRPC_SERVER_E_RESERVED_CODE:
      return "a server error code that the library reserves (0xFFFFFF00 to 0xFFFFFFFF)";
    case QRPC_SERVER_E_DUPLICATE_METHOD:
      return "the table already has a method of that name";
    case QRPC_SERVER_E_WINDOW:
      return "the window could not be made; GetLastError tells why";
    case QRPC_SERVER_E_WRONG_THREAD:
      return "not on the thread that created the window";
    case QRPC_SERVER_E_RUNNING:
      return "the window's loop is running";
    case QRPC_SERVER_E_NOT_ANSWERED:
      return "nothing was answered: the message is no invoke that this server can read";
    case QRPC_SERVER_E_ENDED:
      return "the loop ended without a stop: the window was destroyed otherwise, the wait for "
             "messages failed or the thread got WM_QUIT";
    default:
      return "unknown return code";
  }
}

int QRPC_SERVER_CALL qrpc_server_reply_set_error(qrpc_server_reply* reply, unsigned int code) {
  if (reply == nullptr) return QRPC_SERVER_E_NULL_HANDLE;
  // A handler that dispatches by itself answers a name that it does not know
  // as the window's table does.
  if (code >= first_reserved_code && code != QRPC_SERVER_UNKNOWN_METHOD) {
    return QRPC_SERVER_E_RESERVED_CODE;
  }
  reply->answer.error_code = code;
  return QRPC_SERVER_OK;
}

int QRPC_SERVER_CALL qrpc_server_reply_set_result(qrpc_server_reply* reply, const void* data,
                                                  unsigned int size) {
  if (reply == nullptr) return QRPC_SERVER_E_NULL_HANDLE;
  if (data == nullptr) return QRPC_SERVER_E_BAD_ARGUMENT;
  try {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Made whole before the reply changes.
    qrpc::server::bytes copy(bytes, bytes + size);
    reply->answer.result.swap(copy);
  } catch (const std::bad_alloc&) {
    return QRPC_SERVER_E_NO_MEMORY;
  } catch (const std::length_error&) {
    // More than the platform's vectors hold: as good as exhausted.
    return QRPC_SERVER_E_NO_MEMORY;
  }
  reply->answer.has_result = true;
  reply->answer.result_view.reset();
  return QRPC_SERVER_OK;
}

int QRPC_SERVER_CALL qrpc_server_reply_view_result(qrpc_server_reply* reply, const void* data,
                                                   unsigned int size) {
  if (reply == nullptr) return QRPC_SERVER_E_NULL_HANDLE;
  if (data == nullptr) return QRPC_SERVER_E_BAD_ARGUMENT;
  reply->answer.result_view =
      qrpc::server::bytes_view(static_cast<const unsigned char*>(data), size);
  return QRPC_SERVER_OK;
}

int QRPC_SERVER_CALL qrpc_server_buffer_new(qrpc_server_buffer** out) {
  if (out == nullptr) return QRPC_SERVER_E_BAD_ARGUMENT;
  try {
    *out = new qrpc_server_buffer;
  } catch (const std::bad_alloc&) {
    return QRPC_SERVER_E_NO_MEMORY;
  }
  return QRPC_SERVER_OK;
}

int QRPC_SERVER_CALL qrpc_server_buffer_release(qrpc_server_buffer* buffer) {
  if (buffer == nullptr) return QRPC_SERVER_E_NULL_HANDLE;
  buffer->kept.release();
  return QRPC_SERVER_OK;
}

void QRPC_SERVER_CALL qrpc_server_buffer_free(qrpc_server_buffer* buffer) { delete buffer; }

int QRPC_SERVER_CALL qrpc_server_handle_invoke(WPARAM wparam, LPARAM lparam,
                                               qrpc_server_handler handler, void* user,
                                               const qrpc_server_options* options,
                                               qrpc_server_buffer* buffer) {
  qrpc::server::options opts;
  if (handler == nullptr || !qrpc::server::c_options(options, opts))
    return QRPC_SERVER_E_BAD_ARGUMENT;
  try {
    const qrpc::server::handler h = adapt(handler, user);
    const bool answered = buffer != nullptr
                              ? qrpc::server::handle_invoke(wparam, lparam, h, buffer->kept, opts)
                              : qrpc::server::handle_invoke(wparam, lparam, h, opts);
    return answered ? QRPC_SERVER_OK : QRPC_SERVER_E_NOT_ANSWERED;
  } catch (const std::bad_alloc&) {
    return QRPC_SERVER_E_NO_MEMORY;
  }
}

int QRPC_SERVER_CALL qrpc_server_methods_new(qrpc_server_methods** out) {
  if (out == nullptr) return QRPC_SERVER_E_BAD_ARGUMENT;
  try {
    *out = new qrpc_server_methods;
  } catch (const std::bad_alloc&) {
    return QRPC_SERVER_E_NO_MEMORY;
  }
  return QRPC_SERVER_OK;
}

int QRPC_SERVER_CALL qrpc_server_methods_add(qrpc_server_methods* methods, const char* name,
                                             unsigned int name_size, qrpc_server_handler handler,
                                             void* user) {
  if (methods == nullptr) return QRPC_SERVER_E_NULL_HANDLE;
  if (name == nullptr || name_size == 0 || handler == nullptr) return QRPC_SERVER_E_BAD_ARGUMENT;
  try {
    // emplace leaves the table as it was when it throws or finds the name.
    const bool added =
        methods->table.emplace(std::string(name, name_size), adapt(handler, user)).second;
    return added ? QRPC_SERVER_OK : QRPC_SERVER_E_DUPLICATE_METHOD;
  } catch (const std::bad_alloc&) {
    return QRPC_SERVER_E_NO_MEMORY;
  } catch (const std::length_error&) {
    return QRPC_SERVER_E_NO_MEMORY;
  }
}

void QRPC_SERVER_CALL qrpc_server_methods_free(qrpc_server_methods* methods) { delete methods; }

}  // extern "C"
