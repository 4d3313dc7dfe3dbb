// Helpers of the frame fuzzers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/bytes.h"
#include "codec/md5.h"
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
  qrpc::key_stream keys(key);
  unsigned char plain[qrpc::frame_header_size];
  keys.apply(section, plain, qrpc::frame_header_size);
  const std::uint32_t body_size = qrpc::get_u32_be(plain + qrpc::frame_size_offset);
  if (!qrpc::frame_body_fits(body_size, section_size)) return false;
  qrpc::byte_vector body(std::size_t{body_size} + 4);
  std::memcpy(body.data(), plain + qrpc::frame_size_offset, 4);
  keys.apply(section + qrpc::frame_header_size, body.data() + 4, body_size);
  qrpc::write_frame(magic, qrpc::md5(body.data(), body.size()), body, key, section);
  return true;
}

}  // namespace qrpc_fuzz
