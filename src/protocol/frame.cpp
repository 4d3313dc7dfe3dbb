#include "protocol/frame.h"

#include <cstring>

namespace qrpc {

byte_vector frame_body(const byte_vector& stream) {
  byte_vector body(stream.size() + 4);
  put_u32_be(body.data(), static_cast<std::uint32_t>(stream.size()));
  if (!stream.empty()) std::memcpy(body.data() + 4, stream.data(), stream.size());
  return body;
}

void write_frame(const frame_magic& magic, const md5_digest& digest, const byte_vector& body,
                 const invoke_key_bytes& key, unsigned char* out) {
  key_stream keys(key);
  keys.apply(magic.data(), out, frame_magic_size);
  keys.apply(digest.data(), out + frame_magic_size, static_cast<std::uint32_t>(digest.size()));
  keys.apply(body.data(), out + frame_size_offset, static_cast<std::uint32_t>(body.size()));
}

bool read_frame_header(const unsigned char* src, const frame_magic& magic, key_stream& keys,
                       frame_header& header) {
  unsigned char plain[frame_header_size];
  keys.apply(src, plain, frame_header_size);
  if (std::memcmp(plain, magic.data(), frame_magic_size) != 0) return false;
  std::memcpy(header.digest.data(), plain + frame_magic_size, header.digest.size());
  std::memcpy(header.size_bytes, plain + frame_size_offset, 4);
  header.body_size = get_u32_be(header.size_bytes);
  return true;
}

void read_frame_body(const frame_header& header, const unsigned char* src, key_stream& keys,
                     unsigned char* out) {
  std::memcpy(out, header.size_bytes, 4);
  keys.apply(src, out + 4, header.body_size);
}

bool frame_digest_matches(const frame_header& header, const unsigned char* buffer) {
  return md5(buffer, std::size_t{header.body_size} + 4) == header.digest;
}

}  // namespace qrpc
