// The frames of the server tests, from the shared test support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/response.h"
#include "support/frames.h"

namespace qrpc_server_test {

using qrpc_test::client_reads;
using qrpc_test::item;
using qrpc_test::request_of;
using qrpc_test::seen_response;

// Returns the scrambled frame of the items under magic, a request's unless
// told otherwise.
inline qrpc::byte_vector frame_of(const qrpc::invoke_key_bytes& key, const std::vector<item>& items,
                                  const qrpc::frame_magic& magic = qrpc::request_magic) {
  return qrpc_test::frame_of(key, items, magic);
}

// Returns the body size of a request of method "m" and params of n bytes.
constexpr std::uint32_t body_of_params(std::uint32_t n) {
  return 2 * qrpc::tlv_header_size + 1 + n;
}

// Returns the frame size in bytes that a response with a result of n bytes takes.
constexpr std::uint32_t response_size_with_result(std::uint32_t n) {
  return static_cast<std::uint32_t>(qrpc::response_frame_size(true, n));
}

}  // namespace qrpc_server_test
