// Byte vectors and the big-endian 32-bit integers of frames and TLV items.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qrpc {

using byte_vector = std::vector<unsigned char>;

// Bytes that someone else owns: a pointer and a count.
struct byte_span {
  const unsigned char* data = nullptr;
  std::uint32_t size = 0;

  const unsigned char* begin() const { return data; }
  const unsigned char* end() const { return data + size; }
  bool empty() const { return size == 0; }
};

// Bytes in a 32-bit big-endian number of frames and TLV items.
constexpr std::uint32_t u32_size = 4;

// Writes v at p as four bytes, most significant first.
inline void put_u32_be(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Reads the four bytes at p, most significant first.
inline std::uint32_t get_u32_be(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// A read cursor over bytes that may come from another process: every read
// is checked against the bytes that remain, and a failed read takes nothing.
class byte_reader {
 public:
  byte_reader(const unsigned char* data, std::uint32_t size) : data_(data), remaining_(size) {}

  std::uint32_t remaining() const { return remaining_; }

  // Takes one byte into out; false when none remains.
  bool read_u8(unsigned char& out) {
    if (remaining_ < 1) return false;
    out = *data_;
    skip(1);
    return true;
  }

  // Takes a big-endian 32-bit number into out; false when fewer than 4 bytes remain.
  bool read_u32_be(std::uint32_t& out) {
    if (remaining_ < 4) return false;
    out = get_u32_be(data_);
    skip(4);
    return true;
  }

  // Points out at the next n bytes and takes them; false when fewer remain.
  bool read_span(std::uint32_t n, const unsigned char*& out) {
    if (n > remaining_) return false;
    out = data_;
    skip(n);
    return true;
  }

 private:
  void skip(std::uint32_t n) {
    data_ += n;
    remaining_ -= n;
  }

  const unsigned char* data_;
  std::uint32_t remaining_;
};

}  // namespace qrpc
