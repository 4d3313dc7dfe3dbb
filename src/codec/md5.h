// MD5 (RFC 1321), one-shot and incremental.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/bytes.h"

namespace qrpc {

// Bytes in a digest.
constexpr std::uint32_t md5_digest_size = 16;

using md5_digest = std::array<unsigned char, md5_digest_size>;

// Incremental MD5. A plain value that keeps what it hashes in its buffer and
// leaves the message words of its blocks on the stack: secrets go through
// md5_of_secret.
class md5_state {
 public:
  md5_state();

  // Hashes size more bytes at data, of any alignment.
  void update(const void* data, std::size_t size);

  // Pads, hashes the bit count and returns the digest; the state is spent.
  md5_digest finish();

 private:
  std::uint32_t h_[4];
  std::uint32_t bits_low_;
  std::uint32_t bits_high_;
  unsigned char block_[64];
  std::uint32_t buffered_;
};

// Returns the MD5 digest of the size bytes at data.
md5_digest md5(const void* data, std::size_t size);

// Returns the MD5 digest of count pieces one after another, and wipes every
// copy of them that the hash made: its state and the stack its frames took.
md5_digest md5_of_secret(const byte_span* pieces, std::size_t count);

}  // namespace qrpc
