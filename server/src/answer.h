// The answer to one invoke as pure code over bytes: the request copied out of
// the section once, its checks, the handler's call and the response frame.
#pragma once

#include <cstdint>

#include "protocol/frame.h"
#include "protocol/key_stream.h"
#include "qrpc_server.h"

namespace qrpc {
namespace server {
namespace detail {

// The bytes of a response frame that holds only an error code: the header and
// one 9-byte item. Every client section has room for it.
constexpr std::uint32_t error_response_size = frame_header_size + 9;

// How a request copy fared in its checks, in the order they are made.
enum class request_status {
  ok,
  bad_magic,   // shorter than a header, or not the request magic
  bad_size,    // announced body beyond the visible section or the copy
  bad_digest,  // MD5 of size bytes and body differs from the header's
  bad_items,   // not exactly a non-empty tag 1 item, then a tag 2 item
};

// Returns a private copy of the scrambled request frame at view, of which
// visible bytes may be read: the header, then as much of the body that the
// header announces as lies within visible. Reads each byte once and nothing
// past visible; empty when visible is shorter than a header or the magic is
// wrong. Allocates only once the magic has passed.
bytes copy_request(const unsigned char* view, std::uint32_t visible, const invoke_key_bytes& key);

// Checks the scrambled request frame copy against a section of visible bytes
// and, when it passes, fills out with its method and params.
request_status check_request(const bytes& copy, std::uint32_t visible, const invoke_key_bytes& key,
                             request& out);

// Returns the most bytes a response may take for a checked request frame of
// request_size bytes: the client's section is at least
// max(request_size, client_min_size), and the server sees at most visible.
std::uint32_t response_bound(std::uint32_t visible, std::uint32_t request_size,
                             std::uint32_t client_min_size);

// Returns the size of r's response frame; over 32 bits for a huge result.
std::uint64_t response_size(const reply& r);

// Returns the scrambled response frame of r (its result only if has_result).
bytes encode_response(const reply& r, const invoke_key_bytes& key);

// Returns the scrambled response frame that carries only code.
bytes error_response(std::uint32_t code, const invoke_key_bytes& key);

// Returns the scrambled response frame for the request frame copy from a
// section of visible bytes, calling h when the request passes its checks;
// empty when the copy has not the request magic, or visible has no room for
// even an error response. Raises only std::bad_alloc.
bytes answer(const bytes& copy, std::uint32_t visible, const invoke_key_bytes& key,
             const handler& h, const options& opts);

}  // namespace detail
}  // namespace server
}  // namespace qrpc
