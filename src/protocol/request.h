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

// A request that passed its checks: its body, and the method and params in
// it, all in the storage that the reader was given.
struct received_request {
  byte_span body;
  byte_span method;
  byte_span params;
};

// The server's reading of one request out of the section, of which visible
// bytes may be read: first the header, then the body it announces, copied
// once into storage that the caller provides, so that nothing is allocated
// before the magic has passed.
class request_reader {
 public:
  request_reader(const invoke_key_bytes& key, std::uint32_t visible)
      : key_(key), visible_(visible) {}

  // Reads the header bytes at section, each once, and checks the magic and
  // the announced body against the visible bytes: ok, bad_magic or bad_size.
  request_check read_header(const unsigned char* section);

  // The body size that the header announced; set once read_header returned ok.
  std::uint32_t body_size() const { return header_.body_size; }

  // Copies the body out of section (the frame from its start) into body, which
  // has room for body_size() bytes, once, then checks the digest and the items
  // on the copy: ok, bad_digest or bad_items. out's spans point into body.
  request_check read_body(const unsigned char* section, unsigned char* body, received_request& out);

 private:
  invoke_key_bytes key_;
  std::uint32_t visible_;
  frame_header header_{};
};

// Reads the request frame at section, of which visible bytes may be read,
// with request_reader's checks in their order, into body, which it allocates
// once the header has passed, and out. Memory exhaustion raises
// std::bad_alloc, with body empty.
request_check read_request(const unsigned char* section, std::uint32_t visible,
                           const invoke_key_bytes& key, frame_body& body, received_request& out);

}  // namespace qrpc
