// The answer to one invoke as pure code over the section's bytes: the
// request read out of the section once, its checks, the handler's call and the
// response written back over it.
#pragma once

#include <cstdint>

#include "protocol/key_stream.h"
#include "qrpc_server.h"

namespace qrpc {
namespace server {
namespace detail {

// Returns the most bytes a response may take for a checked request frame of
// request_size bytes: the client's section is at least
// max(request_size, client_min_size), and the server sees at most visible.
std::uint32_t response_bound(std::uint32_t visible, std::uint32_t request_size,
                             std::uint32_t client_min_size);

// Answers the request frame at section, of which visible bytes may be read
// and written: reads it out once, into buffer when no other invoke uses it,
// calls h when it passes its checks, and writes the response at the
// section's start. Returns false, writing nothing, when the section has not
// the request magic or no room for even an error response. Never throws: a
// handler that throws, and memory exhaustion once the magic has passed, are
// answered with error_handler_failed.
bool answer(unsigned char* section, std::uint32_t visible, const invoke_key_bytes& key,
            const handler& h, request_buffer& buffer, const options& opts);

}  // namespace detail
}  // namespace server
}  // namespace qrpc
