// The frames of the benchmark's baseline exchange: the shape of an invoke's
// frames (a 27-byte header whose last 4 bytes are the big-endian payload size,
// then the payload) with nothing encoded, hashed or scrambled.
#pragma once

#include <cstdint>

namespace e2e {

constexpr std::uint32_t baseline_header_size = 27;
constexpr std::uint32_t baseline_size_offset = 23;

// Writes size big-endian into the size field of the header at frame.
inline void put_baseline_size(unsigned char* frame, std::uint32_t size) {
  unsigned char* out = frame + baseline_size_offset;
  out[0] = static_cast<unsigned char>(size >> 24);
  out[1] = static_cast<unsigned char>(size >> 16);
  out[2] = static_cast<unsigned char>(size >> 8);
  out[3] = static_cast<unsigned char>(size);
}

// Returns the payload size in the header at frame.
inline std::uint32_t get_baseline_size(const unsigned char* frame) {
  const unsigned char* in = frame + baseline_size_offset;
  return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 |
         std::uint32_t{in[3]};
}

}  // namespace e2e
