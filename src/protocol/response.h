// The response frame: the server error code (tag 3) and, optionally, the
// result data (tag 4), written by the server straight into the section and
// read by the client out of it once.
#pragma once

#include <cstdint>

#include "codec/bytes.h"
#include "codec/tlv.h"
#include "protocol/frame.h"

namespace qrpc {

// The length of a response frame that carries only the error code: the
// header and one item of 4 bytes. Every client section has room for it.
constexpr std::uint32_t error_response_size = frame_header_size + tlv_header_size + u32_size;

// Returns the length of the response frame with the error code and, when
// has_result, a result of result_size bytes.
constexpr std::uint64_t response_frame_size(bool has_result, std::uint64_t result_size) {
  return error_response_size + (has_result ? tlv_header_size + result_size : 0);
}

// Writes the scrambled response frame of error_code and, when result is not
// null, *result to dst, which has room for its response_frame_size bytes.
void write_response(const invoke_key_bytes& key, std::uint32_t error_code, const byte_span* result,
                    unsigned char* dst);

// How a response fared in the client's checks, in the order they are made.
enum class response_check {
  ok,
  bad_magic,      // not the response magic
  bad_size,       // announced body beyond the section
  bad_digest,     // MD5 of size bytes and body differs from the header's
  bad_stream,     // the body is not a TLV stream
  no_error_code,  // no tag 3 item, or the first one is not 4 bytes long
};

// A response that passed its checks: its body, the server error code and the
// result data in that body (none: empty).
struct received_response {
  frame_body body;
  std::uint32_t error_code = 0;
  byte_span result;
};

// The client's reading of one response, through its two views of the section:
// first the header, then the header and the body it announces.
class response_reader {
 public:
  response_reader(const invoke_key_bytes& key, std::uint32_t section_size)
      : key_(key), section_size_(section_size) {}

  // Reads the header bytes at view and checks the magic and the size against
  // the section's.
  response_check read_header(const unsigned char* view);

  // The body size that the header announced; set once read_header has passed
  // the magic.
  std::uint32_t body_size() const { return header_.body_size; }

  // Allocates out's body for body_size() bytes; false when memory runs out.
  // Call after read_header returned ok and before the frame is mapped, so
  // that running out of memory costs no further view.
  [[nodiscard]] bool allocate_body(received_response& out);

  // Copies the body out of view (the frame from its start, body_size() + 27
  // bytes) into the body that allocate_body made for out, once, then checks
  // the digest and walks the items on the copy.
  response_check read_body(const unsigned char* view, received_response& out);

 private:
  invoke_key_bytes key_;
  std::uint32_t section_size_;
  frame_header header_{};
};

}  // namespace qrpc
