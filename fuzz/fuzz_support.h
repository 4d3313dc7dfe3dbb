// Helpers of the frame fuzzers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/bytes.h"
#include "protocol/frame.h"

namespace qrpc_fuzz {

// Aborts with message when condition is false.
inline void require(bool condition, const char* message) {
  if (!condition) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
  }
}

// Rewrites the frame at the start of section with magic and the digest of the
// body it declares; false, leaving it alone, when that body does not fit.
inline bool seal(unsigned char* section, std::uint32_t section_size,
                 const qrpc::invoke_key_bytes& key, const qrpc::frame_magic& magic) {
  if (section_size < qrpc::frame_header_size) return false;
  unsigned char size_bytes[qrpc::u32_size];
  qrpc::apply_key_stream(key, qrpc::frame_size_offset, section + qrpc::frame_size_offset,
                         size_bytes, qrpc::u32_size);
  const std::uint32_t body_size = qrpc::get_u32_be(size_bytes);
  if (!qrpc::frame_body_fits(body_size, section_size)) return false;
  qrpc::byte_vector body(body_size);
  qrpc::apply_key_stream(key, qrpc::frame_header_size, section + qrpc::frame_header_size,
                         body.data(), body_size);
  const qrpc::byte_span piece = {body.data(), body_size};
  qrpc::write_frame(magic, &piece, 1, key, section);
  return true;
}

}  // namespace qrpc_fuzz
