#include "answer.h"

#include <algorithm>
#include <optional>

#include "protocol/invoke_message.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "protocol/section_size.h"
#include "request_lease.h"

namespace qrpc {
namespace server {

static_assert(invoke_message == rpc_invoke_message, "the public header's message is the client's");
static_assert(options().client_min_size == default_min_section_size,
              "the public header's default minimum size is the client's");

namespace detail {
namespace {

// Writes the response that carries only code to section.
void write_error(unsigned char* section, std::uint32_t code, const invoke_key_bytes& key) {
  write_response(key, code, nullptr, section);
}

// Returns the handler's reply to r, or one of error_handler_failed alone
// when it throws.
reply call_handler(const handler& h, const request& r) {
  try {
    return h(r);
  } catch (...) {
    reply failed;
    failed.error_code = error_handler_failed;
    return failed;
  }
}

// Returns the result that rep carries: its view when it holds one, its owned
// bytes when has_result is set, none otherwise.
std::optional<bytes_view> result_of(const reply& rep) {
  if (rep.result_view) return rep.result_view;
  if (rep.has_result) return bytes_view(rep.result.data(), rep.result.size());
  return std::nullopt;
}

}  // namespace

std::uint32_t response_bound(std::uint32_t visible, std::uint32_t request_size,
                             std::uint32_t client_min_size) {
  // In parentheses, as the min and max macros of the Windows SDK's <windows.h>
  // would take the names otherwise.
  return (std::min)(visible, (std::max)(request_size, client_min_size));
}

bool answer(unsigned char* section, std::uint32_t visible, const invoke_key_bytes& key,
            const handler& h, request_buffer& buffer, const options& opts) {
  if (visible < error_response_size) return false;
  request_reader reader(key, visible);
  // Held until the response has been written: a viewed result may point into
  // the request.
  request_lease lease(buffer);
  received_request req;
  request_check check = reader.read_header(section);
  // The header's check bounded the body by visible, so the sum fits.
  if (check == request_check::ok &&
      frame_header_size + reader.body_size() > opts.max_request_size) {
    check = request_check::bad_size;
  }
  if (check == request_check::ok) {
    unsigned char* const body = lease.room_for(reader.body_size());
    if (body == nullptr) {
      // The magic has passed, so this is a request.
      write_error(section, error_handler_failed, key);
      return true;
    }
    check = reader.read_body(section, body, req);
  }
  switch (check) {
    case request_check::ok:
      break;
    case request_check::bad_magic:
      // Without the magic the section is no request: another process's
      // bytes, or a response that is already there, and nothing here may
      // overwrite it.
      return false;
    case request_check::bad_size:
    case request_check::bad_digest:
    case request_check::bad_items:
      write_error(section, error_bad_request, key);
      return true;
  }

  request r;
  r.method = std::string_view(reinterpret_cast<const char*>(req.method.data), req.method.size);
  r.params = bytes_view(req.params.data, req.params.size);
  const reply rep = call_handler(h, r);
  const std::optional<bytes_view> result = result_of(rep);
  // The checks bounded the request frame by visible, so its size fits.
  const std::uint32_t bound =
      response_bound(visible, frame_header_size + req.body.size, opts.client_min_size);
  if (response_frame_size(result.has_value(), result ? result->size() : 0) > bound) {
    write_error(section, error_result_too_large, key);
    return true;
  }
  // Within the bound, so the size fits in 32 bits.
  const byte_span bytes =
      result ? byte_span{result->data(), static_cast<std::uint32_t>(result->size())} : byte_span();
  write_response(key, rep.error_code, result ? &bytes : nullptr, section);
  return true;
}

}  // namespace detail

reply dispatch(const method_table& methods, const request& r) {
  const auto found = methods.find(r.method);
  if (found == methods.end()) {
    reply unknown;
    unknown.error_code = error_unknown_method;
    return unknown;
  }
  return found->second(r);
}

}  // namespace server
}  // namespace qrpc
