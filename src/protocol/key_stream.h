// The XOR scrambler of one frame: byte k of a frame is XORed with key[k % 16].
#pragma once

#include <cstdint>

#include "codec/md5.h"

namespace qrpc {

// The 16-byte key of one invoke.
using invoke_key_bytes = md5_digest;

// One key stream over a frame; its position runs on across pieces.
class key_stream {
 public:
  explicit key_stream(const invoke_key_bytes& key) : key_(key), position_(0) {}

  // Writes n bytes of src XOR the key stream to dst (which may equal src).
  void apply(const unsigned char* src, unsigned char* dst, std::uint32_t n) {
    std::uint32_t k = position_ & 15;
    std::uint32_t i = 0;
    for (; i < n && k != 0; ++i, k = (k + 1) & 15) dst[i] = src[i] ^ key_[k];
    // From a key boundary on, whole keys at a time, which the compiler turns
    // into vector XORs.
    for (; n - i >= 16; i += 16) {
      for (std::uint32_t j = 0; j < 16; ++j) dst[i + j] = src[i + j] ^ key_[j];
    }
    for (; i < n; ++i, ++k) dst[i] = src[i] ^ key_[k];
    position_ += n;
  }

  std::uint32_t position() const { return position_; }

 private:
  invoke_key_bytes key_;
  std::uint32_t position_;
};

}  // namespace qrpc
