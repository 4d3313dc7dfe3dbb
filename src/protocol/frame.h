// Request and response frames: a 7-byte magic, the MD5 of the body, the
// big-endian body size and the body (a TLV stream), all scrambled by one key
// stream from the frame's first byte.
#pragma once

#include <array>
#include <cstdint>

#include "codec/bytes.h"
#include "codec/md5.h"
#include "protocol/key_stream.h"

namespace qrpc {

constexpr std::uint32_t frame_magic_size = 7;
constexpr std::uint32_t frame_header_size = 27;
constexpr std::uint32_t frame_size_offset = 23;

using frame_magic = std::array<unsigned char, frame_magic_size>;
constexpr frame_magic request_magic = {'r', 'p', 'c', 'r', 'e', 'q', ':'};
constexpr frame_magic response_magic = {'r', 'p', 'c', 'r', 's', 'p', ':'};

// The unscrambled header fields that the checks need after the magic.
struct frame_header {
  md5_digest digest;
  unsigned char size_bytes[4];
  std::uint32_t body_size;
};

// Returns the digested part of a frame: the 4 big-endian bytes of the stream's
// length, then the stream.
byte_vector frame_body(const byte_vector& stream);

// Writes the scrambled frame of body (as made by frame_body, with its digest)
// to out, which has room for body.size() + 23 bytes.
void write_frame(const frame_magic& magic, const md5_digest& digest, const byte_vector& body,
                 const invoke_key_bytes& key, unsigned char* out);

// Unscrambles the 27 header bytes at src with keys (from position 0); false
// when the magic is not magic, in which case header is not filled.
bool read_frame_header(const unsigned char* src, const frame_magic& magic, key_stream& keys,
                       frame_header& header);

// True when a body of body_size bytes fits in a section of section_size bytes
// (at least the header's) after the header.
inline bool frame_body_fits(std::uint32_t body_size, std::uint32_t section_size) {
  return body_size <= section_size - frame_header_size;
}

// Fills out (header.body_size + 4 bytes) with the size bytes as they stand in
// the header, then the body at src (frame offset 27) unscrambled by keys.
void read_frame_body(const frame_header& header, const unsigned char* src, key_stream& keys,
                     unsigned char* out);

// True when the MD5 of the size bytes and body at buffer equals the header's.
bool frame_digest_matches(const frame_header& header, const unsigned char* buffer);

}  // namespace qrpc
