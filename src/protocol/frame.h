// Request and response frames: a 7-byte magic, the MD5 of the body, the
// big-endian body size and the body (a TLV stream), all scrambled by one key
// stream from the frame's first byte. Frames are written straight into a
// section and read out of one exactly once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/bytes.h"
#include "codec/md5.h"
#include "codec/tlv.h"
#include "protocol/key_stream.h"

namespace qrpc {

constexpr std::uint32_t frame_magic_size = 7;
constexpr std::uint32_t frame_digest_offset = frame_magic_size;
constexpr std::uint32_t frame_size_offset = frame_digest_offset + md5_digest_size;
constexpr std::uint32_t frame_header_size = frame_size_offset + u32_size;

using frame_magic = std::array<unsigned char, frame_magic_size>;
constexpr frame_magic request_magic = {'r', 'p', 'c', 'r', 'e', 'q', ':'};
constexpr frame_magic response_magic = {'r', 'p', 'c', 'r', 's', 'p', ':'};

// Returns the length of the frame whose body is count pieces one after
// another; over 32 bits when they are too long for any frame.
std::uint64_t frame_size(const byte_span* pieces, std::size_t count);

// Writes the scrambled frame under magic whose body is count pieces one after
// another to dst, which has room for frame_size(pieces, count) bytes, in one
// pass: the size bytes and the pieces first, hashed as they are scrambled in,
// then the magic and the digest.
void write_frame(const frame_magic& magic, const byte_span* pieces, std::size_t count,
                 const invoke_key_bytes& key, unsigned char* dst);

// The pieces of one item in a frame's body: its header and its value.
constexpr std::size_t pieces_per_item = 2;

// The unscrambled header fields that the checks need after the magic.
struct frame_header {
  md5_digest digest;
  unsigned char size_bytes[u32_size];
  std::uint32_t body_size;
};

// Unscrambles the header bytes at src, reading each once; false when the
// magic is not magic, in which case header is not filled.
bool read_frame_header(const unsigned char* src, const frame_magic& magic,
                       const invoke_key_bytes& key, frame_header& header);

// True when a body of body_size bytes fits after the header in a frame of at
// most room bytes; never when room is less than a header.
inline bool frame_body_fits(std::uint32_t body_size, std::uint32_t room) {
  return room >= frame_header_size && body_size <= room - frame_header_size;
}

// A frame's body copied out of a section and unscrambled: the caller's own
// bytes, which no other process can change.
class frame_body {
 public:
  const unsigned char* data() const { return bytes_.get(); }
  unsigned char* data() { return bytes_.get(); }
  std::uint32_t size() const { return size_; }

  // Allocates size bytes, left unset, in place of what it held, and returns
  // them; null when memory runs out, and then it holds nothing. Never throws.
  [[nodiscard]] unsigned char* allocate(std::uint32_t size);

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  std::uint32_t size_ = 0;
};

// Copies the header's body_size bytes at src (frame offset 27) into body,
// which has room for them, unscrambling them, and returns true when the
// digest of the size bytes and the body equals the header's. Reads each byte
// of src once and allocates nothing.
bool read_frame_body(const frame_header& header, const unsigned char* src,
                     const invoke_key_bytes& key, unsigned char* body);

}  // namespace qrpc
