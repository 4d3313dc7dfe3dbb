// MD5 (RFC 1321), one-shot and incremental.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qrpc {

// Bytes in a digest.
constexpr std::uint32_t md5_digest_size = 16;

using md5_digest = std::array<unsigned char, md5_digest_size>;

// Incremental MD5. A plain value: callers hashing secrets wipe it themselves.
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

}  // namespace qrpc
