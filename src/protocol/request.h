// The request frame: the method (tag 1) and the params (tag 2), written by
// the client straight into the section and read by the server out of it once.
#pragma once

#include <cstdint>

#include "codec/bytes.h"
#include "protocol/frame.h"

namespace qrpc {

// Returns the length of the request frame of a method and params of these
// sizes; over 32 bits when no frame can hold them.
std::uint64_t request_frame_size(std::uint32_t method_size, std::uint32_t params_size);

// Writes the scrambled request frame of method and params to dst, which has
// room for request_frame_size(method.size, params.size) bytes.
void write_request(const invoke_key_bytes& key, byte_span method, byte_span params,
                   unsigned char* dst);

// How a request fared in the server's checks, in the order they are made.
enum class request_check {
  ok,
  bad_magic,   // no room for a header, or not the request magic
  bad_size,    // announced body beyond the visible section
  bad_digest,  // MD5 of size bytes and body differs from the header's
  bad_items,   // not exactly a non-empty tag 1 item, then a tag 2 item
};

// A request that passed its checks: its body, and the method and params in it.
struct received_request {
  frame_body body;
  byte_span method;
  byte_span params;
};

// Reads the request frame at section, of which visible bytes may be read,
// into out: checks the magic, copies the body out once and checks the digest
// and the items on that copy. Allocates only once the magic has passed.
request_check read_request(const unsigned char* section, std::uint32_t visible,
                           const invoke_key_bytes& key, received_request& out);

}  // namespace qrpc
