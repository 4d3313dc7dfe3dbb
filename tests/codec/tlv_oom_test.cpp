// Memory exhaustion at each allocation of the TLV codec, one at a time. A
// binary of its own because it replaces the global operator new; leaks are
// caught by LeakSanitizer when the host build's program exits.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

#include "codec/tlv.h"
#include "codec/tlv_snapshot.h"
#include "support/failing_alloc.h"

namespace {

using qrpc::byte_vector;
using qrpc::tlv_list;
using qrpc_test::for_each_allocation_failure;
using qrpc_test::prefilled_list;
using qrpc_test::tlv_snapshot;

// Returns a list of enough items, empty ones among them, that building it
// grows its buffer several times.
tlv_list sample_list() {
  tlv_list list;
  for (int i = 0; i < 12; ++i) {
    const std::string value(static_cast<std::size_t>(i * 37 % 11), static_cast<char>('a' + i));
    list.emplace_back(static_cast<unsigned char>(i), value.data(),
                      static_cast<std::uint32_t>(value.size()));
  }
  return list;
}

TEST(Tlv, DecodeOutOfMemoryLeavesListUntouched) {
  const byte_vector stream = qrpc::tlv_encode(sample_list());
  tlv_list list = prefilled_list();
  const tlv_snapshot before(list);
  const long allocations = for_each_allocation_failure([&] {
    try {
      EXPECT_TRUE(qrpc::tlv_decode(stream.data(), static_cast<std::uint32_t>(stream.size()), list));
      return false;
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(tlv_snapshot(list), before);
      return true;
    }
  });
  EXPECT_GT(allocations, 0);
  EXPECT_EQ(qrpc::tlv_encode(list), stream);
}

TEST(Tlv, EncodeOutOfMemoryPropagates) {
  const tlv_list list = sample_list();
  const tlv_snapshot before(list);
  const byte_vector expected = qrpc::tlv_encode(list);
  byte_vector out;
  const long allocations = for_each_allocation_failure([&] {
    try {
      out = qrpc::tlv_encode(list);
      return false;
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(tlv_snapshot(list), before);
      return true;
    }
  });
  EXPECT_GT(allocations, 0);
  EXPECT_EQ(out, expected);
}

TEST(Tlv, ItemConstructionOutOfMemoryPropagates) {
  const std::string value(1000, 'v');
  const long allocations = for_each_allocation_failure([&] {
    try {
      const qrpc::tlv_item item(qrpc::tlv_tag_result, value.data(),
                                static_cast<std::uint32_t>(value.size()));
      EXPECT_EQ(item.value().size(), value.size());
      return false;
    } catch (const std::bad_alloc&) {
      return true;
    }
  });
  EXPECT_GT(allocations, 0);
}

}  // namespace
