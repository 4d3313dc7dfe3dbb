// The XOR scrambler of one frame: byte k of a frame is XORed with key[k % 16].
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/md5.h"

namespace qrpc {

// The 16-byte key of one invoke.
using invoke_key_bytes = md5_digest;

// Bytes in a key; the key stream repeats with this period.
constexpr std::uint32_t key_size = md5_digest_size;

// Writes n bytes of src XOR the key stream, from frame offset position on, to
// dst; dst may equal src, and otherwise the two do not overlap.
void apply_key_stream(const invoke_key_bytes& key, std::uint32_t position, const unsigned char* src,
                      unsigned char* dst, std::size_t n);

// Hashes n bytes of src into state and writes them XOR the key stream from
// position on to dst, a block at a time, so that each block is scrambled
// while MD5 still has it in the cache.
void hash_and_scramble(md5_state& state, const invoke_key_bytes& key, std::uint32_t position,
                       const unsigned char* src, unsigned char* dst, std::size_t n);

// Writes n bytes of src XOR the key stream from position on to dst and hashes
// what it wrote into state, a block at a time.
void unscramble_and_hash(md5_state& state, const invoke_key_bytes& key, std::uint32_t position,
                         const unsigned char* src, unsigned char* dst, std::size_t n);

}  // namespace qrpc
