// The plain C functions of qrpc_server_c.h over the C++ server helper: each
// checks its arguments before it changes anything, and runs what can throw
// through guarded.
#include "server_c.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "protocol/section_size.h"

using qrpc::server::reply;
using qrpc::server::request;

struct qrpc_server_reply {
  qrpc::server::handle_tag<qrpc::server::handle_kind::reply> tag;
  // The code and the view of the result, which is the copy below or bytes
  // that the handler owns.
  reply answer;
  // The result that qrpc_server_reply_set_result copied, if any.
  qrpc::server::detail::heap_bytes copied;
};

struct qrpc_server_buffer {
  qrpc::server::handle_tag<qrpc::server::handle_kind::buffer> tag;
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

// True for a server error code that a handler may set: any below the reserved
// ones, and two reserved ones that mean for a C handler what they mean for the
// helper. A handler that dispatches by itself answers a name that it does not
// know as the window's table does; one whose own allocation failed answers as
// the helper does when its memory runs out.
constexpr bool settable_code(unsigned int code) {
  return code < first_reserved_code || code == QRPC_SERVER_UNKNOWN_METHOD ||
         code == QRPC_SERVER_HANDLER_FAILED;
}

// The English text of each return code, at its number: the one description of
// the codes, which the header names.
constexpr const char* code_texts[] = {
    /* QRPC_SERVER_OK */ "success",
    /* QRPC_SERVER_E_NULL_HANDLE */ "a null table, window, buffer or reply",
    /* QRPC_SERVER_E_BAD_ARGUMENT */
    "a handle of another kind or one freed, a null pointer or out-pointer, an empty method "
    "name, a null handler, or an option out of range",
    /* QRPC_SERVER_E_NO_MEMORY */ "memory exhausted; the call left nothing allocated",
    /* QRPC_SERVER_E_RESERVED_CODE */
    "a server error code that the library reserves (0xFFFFFF00 to 0xFFFFFFFF, but for "
    "0xFFFFFF03 and 0xFFFFFF04)",
    /* QRPC_SERVER_E_DUPLICATE_METHOD */ "the table already has a method of that name",
    /* QRPC_SERVER_E_WINDOW */
    "the class or the window could not be made, or the invoke message not opened to "
    "lower-integrity processes; GetLastError gives why",
    /* QRPC_SERVER_E_WRONG_THREAD */ "not on the thread that created the window",
    /* QRPC_SERVER_E_RUNNING */
    "the window is in use on its thread: its loop runs, or one of its handlers is being "
    "called",
    /* QRPC_SERVER_E_NOT_ANSWERED */
    "nothing was answered: the message is no invoke that this server can read",
    /* QRPC_SERVER_E_ENDED */
    "the loop ended without a stop: the window was destroyed otherwise, the wait for messages "
    "failed (GetLastError gives why) or the thread got WM_QUIT",
};
static_assert(sizeof code_texts / sizeof code_texts[0] == QRPC_SERVER_E_ENDED + 1,
              "a text for each return code");

}  // namespace

namespace qrpc {
namespace server {

c_handler::c_handler(const c_handler& other) noexcept
    : handler_(other.handler_), user_(other.user_) {}

reply c_handler::operator()(const request& r) const {
  // The last response has been written: its result is no longer needed.
  kept_.reset();
  qrpc_server_reply filled;
  // The checks bounded the request by a 32-bit size. Both point into the
  // helper's copy of the request, so neither is null.
  handler_(user_, r.method.data(), static_cast<unsigned int>(r.method.size()), r.params.data(),
           static_cast<unsigned int>(r.params.size()), &filled);
  // The view may point into the copy, which moves without moving its bytes.
  kept_ = std::move(filled.copied);
  return filled.answer;
}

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
  if (code < 0 || code >= static_cast<int>(sizeof code_texts / sizeof code_texts[0])) {
    return "unknown return code";
  }
  return code_texts[code];
}

int QRPC_SERVER_CALL qrpc_server_reply_set_error(qrpc_server_reply* reply, unsigned int code) {
  if (const int refused = qrpc::server::handle_check(reply)) return refused;
  if (!settable_code(code)) return QRPC_SERVER_E_RESERVED_CODE;
  reply->answer.error_code = code;
  return QRPC_SERVER_OK;
}

int QRPC_SERVER_CALL qrpc_server_reply_set_result(qrpc_server_reply* reply, const void* data,
                                                  unsigned int size) {
  if (const int refused = qrpc::server::handle_check(reply)) return refused;
  if (data == nullptr) return QRPC_SERVER_E_BAD_ARGUMENT;
  qrpc::server::detail::heap_bytes copy = qrpc::server::detail::allocate_heap_bytes(size);
  if (!copy) return QRPC_SERVER_E_NO_MEMORY;
  std::memcpy(copy.get(), data, size);
  reply->answer.result_view = qrpc::server::bytes_view(copy.get(), size);
  reply->copied = std::move(copy);
  return QRPC_SERVER_OK;
}

int QRPC_SERVER_CALL qrpc_server_reply_view_result(qrpc_server_reply* reply, const void* data,
                                                   unsigned int size) {
  if (const int refused = qrpc::server::handle_check(reply)) return refused;
  if (data == nullptr) return QRPC_SERVER_E_BAD_ARGUMENT;
  reply->answer.result_view =
      qrpc::server::bytes_view(static_cast<const unsigned char*>(data), size);
  return QRPC_SERVER_OK;
}

int QRPC_SERVER_CALL qrpc_server_buffer_new(qrpc_server_buffer** out) {
  if (out == nullptr) return QRPC_SERVER_E_BAD_ARGUMENT;
  return qrpc::server::make_on_heap(out);
}

int QRPC_SERVER_CALL qrpc_server_buffer_release(qrpc_server_buffer* buffer) {
  if (const int refused = qrpc::server::handle_check(buffer)) return refused;
  buffer->kept.release();
  return QRPC_SERVER_OK;
}

void QRPC_SERVER_CALL qrpc_server_buffer_free(qrpc_server_buffer* buffer) {
  if (qrpc::server::handle_check(buffer) == QRPC_SERVER_OK) qrpc::server::free_on_heap(buffer);
}

int QRPC_SERVER_CALL qrpc_server_handle_invoke(WPARAM wparam, LPARAM lparam,
                                               qrpc_server_handler handler, void* user,
                                               const qrpc_server_options* options,
                                               qrpc_server_buffer* buffer) {
  qrpc::server::options opts;
  if (handler == nullptr || !qrpc::server::c_options(options, opts))
    return QRPC_SERVER_E_BAD_ARGUMENT;
  // A buffer may be null; one that is not must be a live buffer.
  if (buffer != nullptr && qrpc::server::handle_check(buffer) != QRPC_SERVER_OK) {
    return QRPC_SERVER_E_BAD_ARGUMENT;
  }
  // Nothing here throws or allocates but the request's copy and the
  // handler's result, which report exhaustion without an exception. The
  // handler is called through one reference, which std::function holds
  // without allocating.
  const qrpc::server::c_handler call(handler, user);
  const qrpc::server::handler h = [&call](const request& r) { return call(r); };
  const bool answered = buffer != nullptr
                            ? qrpc::server::handle_invoke(wparam, lparam, h, buffer->kept, opts)
                            : qrpc::server::handle_invoke(wparam, lparam, h, opts);
  return answered ? QRPC_SERVER_OK : QRPC_SERVER_E_NOT_ANSWERED;
}

int QRPC_SERVER_CALL qrpc_server_methods_new(qrpc_server_methods** out) {
  if (out == nullptr) return QRPC_SERVER_E_BAD_ARGUMENT;
  return qrpc::server::make_on_heap(out);
}

int QRPC_SERVER_CALL qrpc_server_methods_add(qrpc_server_methods* methods, const char* name,
                                             unsigned int name_size, qrpc_server_handler handler,
                                             void* user) {
  if (const int refused = qrpc::server::handle_check(methods)) return refused;
  if (name == nullptr || name_size == 0 || handler == nullptr) return QRPC_SERVER_E_BAD_ARGUMENT;
  return methods->table.add(std::string_view(name, name_size), handler, user);
}

void QRPC_SERVER_CALL qrpc_server_methods_free(qrpc_server_methods* methods) {
  if (qrpc::server::handle_check(methods) == QRPC_SERVER_OK) qrpc::server::free_on_heap(methods);
}

}  // extern "C"
