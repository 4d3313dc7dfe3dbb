/*
 * Builds and parses whole TLV streams of owned items. Encoding sizes the stream in one pass and
 * fills it in a second. Decoding lets tlv_walk find the items and copies each value, so the list
 * outlives its input.
 */
#include "codec/tlv.h"

#include <utility>

namespace qrpc {

tlv_item::tlv_item(unsigned char tag, const void* data, std::uint32_t size) : tag_(tag) {
  if (size != 0) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    value_.assign(bytes, bytes + size);
  }
}

tlv_item::tlv_item(tlv_item&& other) noexcept : tag_(other.tag_), value_(std::move(other.value_)) {
  other.value_.clear();
}

tlv_item& tlv_item::operator=(tlv_item&& other) noexcept {
  // Without this check a self-move would clear the item's own value.
  if (this != &other) {
    tag_ = other.tag_;
    value_ = std::move(other.value_);
    other.value_.clear();
  }
  return *this;
}

byte_vector tlv_encode(const tlv_list& list) {
  // Values of 3 and 0 bytes give (5 + 3) + (5 + 0) = 13.
  std::size_t total = 0;
  for (const tlv_item& item : list) total += tlv_header_size + item.value().size();

  byte_vector out;
  out.reserve(total);
  for (const tlv_item& item : list) {
    const tlv_item_header header(item.tag(), static_cast<std::uint32_t>(item.value().size()));
    out.insert(out.end(), header.bytes, header.bytes + tlv_header_size);
    out.insert(out.end(), item.value().begin(), item.value().end());
  }
  return out;
}

bool tlv_decode(const void* data, std::uint32_t size, tlv_list& list) {
  tlv_list decoded;
  const bool whole = tlv_walk(static_cast<const unsigned char*>(data), size,
                              [&decoded](unsigned char tag, byte_span value) {
                                decoded.emplace_back(tag, value.data, value.size);
                              });
  if (!whole) return false;
  // The first change to list: a defect or exception before it costs only decoded.
  list.swap(decoded);
  return true;
}

}  // namespace qrpc
