// TLV items: a tag byte, a big-endian 32-bit length and the value's bytes.
//
// The library writes items through tlv_item_header, straight into a frame,
// and reads them in place with tlv_walk. The list codec (tlv_item, tlv_list,
// tlv_encode, tlv_decode) builds and parses whole streams of owned items: it
// is the codec's interface for the tests, the fuzzers, the benchmarks and
// the tools, and the tests' reference for what a stream holds.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/bytes.h"

namespace qrpc {

// Tags of the request and response streams.
enum tlv_tag : unsigned char {
  tlv_tag_method = 1,
  tlv_tag_params = 2,
  tlv_tag_error_code = 3,
  tlv_tag_result = 4,
};

// Bytes that an item's tag and length take before its value.
constexpr std::uint32_t tlv_header_size = 5;

// The header bytes of an item, its tag and its value's length, which go
// before the value.
struct tlv_item_header {
  unsigned char bytes[tlv_header_size];

  tlv_item_header(unsigned char tag, std::uint32_t value_size) {
    bytes[0] = tag;
    put_u32_be(bytes + 1, value_size);
  }
  byte_span span() const { return {bytes, tlv_header_size}; }
};

// One item; owns a copy of its value. Moved, never copied: a move leaves the
// source's value empty.
class tlv_item {
 public:
  // Copies size bytes from data (not read when size is 0).
  tlv_item(unsigned char tag, const void* data, std::uint32_t size);
  tlv_item(tlv_item&& other) noexcept;
  tlv_item& operator=(tlv_item&& other) noexcept;
  tlv_item(const tlv_item&) = delete;
  tlv_item& operator=(const tlv_item&) = delete;
  ~tlv_item() = default;

  unsigned char tag() const { return tag_; }
  const byte_vector& value() const { return value_; }

 private:
  unsigned char tag_;
  byte_vector value_;
};

using tlv_list = std::vector<tlv_item>;

// Returns the stream of the items of list, in order; the empty list gives no bytes.
byte_vector tlv_encode(const tlv_list& list);

// Calls visit(tag, value) for each item of the size bytes at data, in order,
// with value pointing into data; returns true when data is exactly a sequence
// of complete items. The items before a defect have been visited.
template <typename Visit>
bool tlv_walk(const unsigned char* data, std::uint32_t size, Visit&& visit) {
  byte_reader in(data, size);
  while (in.remaining() >= tlv_header_size) {
    unsigned char tag = 0;
    byte_span value;
    in.read_u8(tag);
    in.read_u32_be(value.size);
    if (!in.read_span(value.size, value.data)) return false;
    visit(tag, value);
  }
  return in.remaining() == 0;
}

// Decodes the size bytes at data into list when they are exactly a sequence of
// complete items, replacing its items; otherwise returns false and leaves list
// as it was. Memory exhaustion raises std::bad_alloc, with list untouched.
bool tlv_decode(const void* data, std::uint32_t size, tlv_list& list);

}  // namespace qrpc
