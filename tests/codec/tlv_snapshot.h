// The observable state of a tlv_list down to its buffers, to tell a list that
// was left alone from one that was rebuilt with equal contents.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "codec/tlv.h"

namespace qrpc_test {

struct tlv_snapshot {
  // Records the state of list.
  explicit tlv_snapshot(const qrpc::tlv_list& list)
      : items(list.data()), size(list.size()), capacity(list.capacity()) {
    for (const qrpc::tlv_item& item : list) {
      tags.push_back(item.tag());
      values.push_back(item.value());
      value_buffers.push_back(item.value().data());
    }
  }

  const qrpc::tlv_item* items;
  std::size_t size;
  std::size_t capacity;
  std::vector<unsigned char> tags;
  std::vector<qrpc::byte_vector> values;
  std::vector<const unsigned char*> value_buffers;
};

// True when both record the same buffers holding the same items.
inline bool operator==(const tlv_snapshot& a, const tlv_snapshot& b) {
  return a.items == b.items && a.size == b.size && a.capacity == b.capacity && a.tags == b.tags &&
         a.values == b.values && a.value_buffers == b.value_buffers;
}

// Prints the item count, buffer and each item's tag and value size.
inline std::ostream& operator<<(std::ostream& out, const tlv_snapshot& s) {
  out << s.size << " items at " << static_cast<const void*>(s.items) << " (capacity " << s.capacity
      << "):";
  for (std::size_t i = 0; i < s.size; ++i) {
    out << " [tag " << int{s.tags[i]} << ", " << s.values[i].size() << " bytes at "
        << static_cast<const void*>(s.value_buffers[i]) << "]";
  }
  return out;
}

// Returns a list of a few items with non-empty values, to be left untouched.
inline qrpc::tlv_list prefilled_list() {
  qrpc::tlv_list list;
  list.reserve(4);
  list.emplace_back(7, "kept", 4);
  list.emplace_back(0, nullptr, 0);
  list.emplace_back(255, "also kept", 9);
  return list;
}

}  // namespace qrpc_test
