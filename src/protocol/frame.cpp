/*
 * Turns body pieces into a scrambled frame and back. Both directions hash the size bytes and then
 * the plain body, so the digest covers the length but not the magic. A reader calls
 * read_frame_header first, makes room for body_size bytes, then passes the filled header to
 * read_frame_body.
 */
#include "protocol/frame.h"

#include <cstring>
#include <new>

namespace qrpc {

std::uint64_t frame_size(const byte_span* pieces, std::size_t count) {
  // Summed in 64 bits, so that long 32-bit pieces do not wrap to a small length.
  std::uint64_t size = frame_header_size;
  for (std::size_t i = 0; i < count; ++i) size += pieces[i].size;
  return size;
}

void write_frame(const frame_magic& magic, const byte_span* pieces, std::size_t count,
                 const invoke_key_bytes& key, unsigned char* dst) {
  // The cast keeps 32 bits, so the caller must have ruled out longer frames.
  const auto body_size = static_cast<std::uint32_t>(frame_size(pieces, count) - frame_header_size);
  unsigned char size_bytes[u32_size];
  put_u32_be(size_bytes, body_size);
  md5_state state;
  // The key position is the offset in the frame: 23 here, 27 for the first piece.
  hash_and_scramble(state, key, frame_size_offset, size_bytes, dst + frame_size_offset, u32_size);
  std::uint32_t position = frame_header_size;
  for (std::size_t i = 0; i < count; ++i) {
    hash_and_scramble(state, key, position, pieces[i].data, dst + position, pieces[i].size);
    position += pieces[i].size;
  }
  const md5_digest digest = state.finish();
  apply_key_stream(key, 0, magic.data(), dst, frame_magic_size);
  apply_key_stream(key, frame_digest_offset, digest.data(), dst + frame_digest_offset,
                   digest.size());
}

bool read_frame_header(const unsigned char* src, const frame_magic& magic,
                       const invoke_key_bytes& key, frame_header& header) {
  unsigned char plain[frame_header_size];
  // The checks below read this copy, so later changes to src cannot affect them.
  apply_key_stream(key, 0, src, plain, frame_header_size);
  if (std::memcmp(plain, magic.data(), frame_magic_size) != 0) return false;
  std::memcpy(header.digest.data(), plain + frame_digest_offset, header.digest.size());
  std::memcpy(header.size_bytes, plain + frame_size_offset, u32_size);
  header.body_size = get_u32_be(header.size_bytes);
  return true;
}

unsigned char* frame_body::allocate(std::uint32_t size) {
  // Not value-initialised: every byte is written before it is read.
  bytes_.reset(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
  // A failed allocation has already released the old bytes, so the size drops to 0 too.
  size_ = bytes_ ? size : 0;
  return bytes_.get();
}

bool read_frame_body(const frame_header& header, const unsigned char* src,
                     const invoke_key_bytes& key, unsigned char* body) {
  md5_state state;
  state.update(header.size_bytes, u32_size);
  unscramble_and_hash(state, key, frame_header_size, src, body, header.body_size);
  // On false, body already holds the unscrambled bytes, which failed the check.
  return state.finish() == header.digest;
}

}  // namespace qrpc
