/*
 * Checks the TLV codec's byte layout, its refusal of malformed input and the copy and move
 * behaviour of its items. Streams are written out by hand or built with header and concat, then go
 * through decode_exact, which hands the decoder a block with nothing readable behind it. A
 * successful decode replaces what the list held, while a refused one must leave it alone down to
 * its buffers. Tests of the first kind therefore often start from prefilled_list, and
 * expect_refused compares snapshots taken before and after.
 */
#include "codec/tlv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/tlv_snapshot.h"
#include "support/bytes.h"

namespace {

using qrpc::byte_vector;
using qrpc::tlv_decode;
using qrpc::tlv_encode;
using qrpc::tlv_item;
using qrpc::tlv_list;
using qrpc_test::concat;
using qrpc_test::prefilled_list;
using qrpc_test::tlv_snapshot;

// Returns the bytes of a TLV header announcing length bytes under tag.
byte_vector header(unsigned char tag, std::uint32_t length) {
  // The layout is one tag byte followed by a four-byte big-endian length. The length is not
  // checked against any value, so callers can announce more than they append.
  byte_vector out(qrpc::tlv_header_size);
  out[0] = tag;
  qrpc::put_u32_be(out.data() + 1, length);
  return out;
}

// Decodes bytes from a heap block of exactly their size, so that ASan sees
// any read past the end.
bool decode_exact(const byte_vector& bytes, tlv_list& list) {
  const byte_vector exact(bytes.begin(), bytes.end());
  // Empty input is passed as a null pointer with size 0, which the decoder has to accept.
  return tlv_decode(exact.empty() ? nullptr : exact.data(),
                    static_cast<std::uint32_t>(exact.size()), list);
}

// Expects bytes to be refused with a pre-filled list left exactly as it was.
void expect_refused(const byte_vector& bytes) {
  tlv_list list = prefilled_list();
  // The snapshot records buffer addresses and capacity too, so a decoder that cleared the list and
  // rebuilt equal items would most likely still fail the comparison.
  const tlv_snapshot before(list);
  EXPECT_FALSE(decode_exact(bytes, list));
  EXPECT_EQ(tlv_snapshot(list), before);
}

TEST(Tlv, EncodesMethodAndEmptyParams) {
  tlv_list list;
  list.emplace_back(qrpc::tlv_tag_method, "ab", 2);
  list.emplace_back(qrpc::tlv_tag_params, nullptr, 0);
  // Two items of 5 + 2 and 5 + 0 bytes. The empty value still gets its full header.
  const byte_vector expected = {0x01, 0x00, 0x00, 0x00, 0x02, 0x61,
                                0x62, 0x02, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(tlv_encode(list), expected);
}

TEST(Tlv, EncodesEmptyListAsNoBytes) { EXPECT_TRUE(tlv_encode(tlv_list{}).empty()); }

TEST(Tlv, AnnouncesLengthBigEndian) {
  // 256 is 0x00000100, whose bytes differ when reversed, so a little-endian length would show as
  // 00 01 00 00.
  const byte_vector value(256, 0x5a);
  tlv_list list;
  list.emplace_back(qrpc::tlv_tag_result, value.data(), 256);
  const byte_vector out = tlv_encode(list);
  ASSERT_EQ(out.size(), 5u + 256u);
  EXPECT_EQ(byte_vector(out.begin(), out.begin() + 5), (byte_vector{0x04, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(byte_vector(out.begin() + 5, out.end()), value);
}

TEST(Tlv, DecodesErrorCodeWithoutResult) {
  // The value 00 00 01 02 reads as 258 in big-endian order. No result item follows, and the
  // decoder must not demand one.
  const byte_vector stream = {0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x02};
  tlv_list list;
  ASSERT_TRUE(decode_exact(stream, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].tag(), qrpc::tlv_tag_error_code);
  ASSERT_EQ(list[0].value().size(), 4u);
  EXPECT_EQ(qrpc::get_u32_be(list[0].value().data()), 258u);
}

TEST(Tlv, DecodesEmptyInputToEmptyList) {
  // Starting from a filled list shows that decoding zero bytes succeeds and clears the old items,
  // rather than returning early.
  tlv_list list = prefilled_list();
  EXPECT_TRUE(tlv_decode(nullptr, 0, list));
  EXPECT_TRUE(list.empty());
}

TEST(Tlv, DecodesZeroLengthItem) {
  tlv_list list = prefilled_list();
  ASSERT_TRUE(decode_exact(header(9, 0), list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].tag(), 9);
  EXPECT_TRUE(list[0].value().empty());
}

TEST(Tlv, RoundTripsTagsAndValuesInOrder) {
  // Tag 4 comes three times, once with an empty value, so merging, sorting or dropping items would
  // show. The 300-byte value needs more than the lowest length byte.
  const std::vector<std::pair<unsigned char, std::string>> items = {
      {0, "zero"}, {255, "top"}, {4, ""}, {4, "again"}, {4, std::string(300, 'x')}, {0, "z"}};
  tlv_list list;
  for (const auto& [tag, value] : items) {
    list.emplace_back(tag, value.data(), static_cast<std::uint32_t>(value.size()));
  }
  const byte_vector stream = tlv_encode(list);

  tlv_list decoded = prefilled_list();
  ASSERT_TRUE(decode_exact(stream, decoded));
  ASSERT_EQ(decoded.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(decoded[i].tag(), items[i].first) << "item " << i;
    EXPECT_EQ(std::string(decoded[i].value().begin(), decoded[i].value().end()), items[i].second)
        << "item " << i;
  }
  EXPECT_EQ(tlv_encode(decoded), stream);
}

TEST(Tlv, RefusesInputShorterThanHeader) {
  const byte_vector full = header(1, 0);
  // Starts at 1 because zero bytes are a valid empty list; all five bytes of this header would
  // decode as an empty item.
  for (std::size_t n = 1; n < qrpc::tlv_header_size; ++n) {
    SCOPED_TRACE(n);
    expect_refused(byte_vector(full.begin(), full.begin() + n));
  }
}

TEST(Tlv, RefusesTrailingBytes) {
  // The item is valid by itself, so a refusal can come only from the one to four bytes behind it,
  // too few for another header.
  const byte_vector item = concat(header(1, 2), {0x61, 0x62});
  for (unsigned char fill : {0x00, 0xff}) {
    for (std::size_t n = 1; n < qrpc::tlv_header_size; ++n) {
      SCOPED_TRACE(testing::Message() << n << " bytes of " << int{fill});
      expect_refused(concat(item, byte_vector(n, fill)));
    }
  }
}

TEST(Tlv, RefusesLengthBeyondRemainingBytes) {
  const byte_vector first = concat(header(1, 1), {0x61});
  // Three bytes follow the header, so 4 is the first length too large. 0x80000000 turns negative
  // if taken as signed, and from 0xfffffffb on, adding the 5 header bytes wraps in 32 bits:
  // 0xfffffffb gives 0, which would pass a check of the form length + 5 <= size.
  const std::uint32_t lengths[] = {4,          5,          0x7fffffff, 0x80000000, 0xfffffffa,
                                   0xfffffffb, 0xfffffffc, 0xfffffffe, 0xffffffff};
  for (std::uint32_t length : lengths) {
    SCOPED_TRACE(length);
    const byte_vector item = concat(header(2, length), {1, 2, 3});
    expect_refused(item);
    // With a valid item in front, the refusal comes after one item has been read, and that item
    // must not reach the caller's list.
    expect_refused(concat(first, item));
  }
}

// Behind one header of declared length L come R zero bytes. Zero bytes are a
// run of empty tag-0 items, so the whole decodes exactly when L <= R and the
// R - L bytes left after the value are a multiple of the header size.
TEST(Tlv, JudgesEveryDeclaredLength) {
  constexpr std::uint32_t rest = 23;
  // A sample of the 32-bit range: small lengths on both sides of rest, the neighbours of each
  // power of two from 2^8, and the top 256 values.
  std::vector<std::uint32_t> lengths;
  for (std::uint32_t l = 0; l <= 300; ++l) lengths.push_back(l);
  for (int bit = 8; bit < 32; ++bit) {
    const std::uint32_t p = std::uint32_t{1} << bit;
    lengths.insert(lengths.end(), {p - 1, p, p + 1});
  }
  // Ends when l wraps from 0xffffffff to 0.
  for (std::uint32_t l = 0xffffff00; l != 0; ++l) lengths.push_back(l);

  for (std::uint32_t length : lengths) {
    SCOPED_TRACE(length);
    const byte_vector bytes = concat(header(9, length), byte_vector(rest, 0));
    // The first test must come first, as the subtraction is unsigned: for length 24 it wraps to
    // 4294967295, a multiple of 5, and would count as valid. The valid lengths are 3, 8, 13, 18
    // and 23.
    const bool valid = length <= rest && (rest - length) % qrpc::tlv_header_size == 0;
    if (!valid) {
      expect_refused(bytes);
      continue;
    }
    tlv_list list;
    // Also guards list[0] below. Recording the failure and continuing lets the remaining lengths
    // run, where an ASSERT would end the test.
    if (!decode_exact(bytes, list) || list.empty()) {
      ADD_FAILURE() << "refused";
      continue;
    }
    // Length 3 leaves 20 zero bytes, which make four empty items, five in all; length 23 leaves
    // none, so one item.
    EXPECT_EQ(list.size(), 1 + (rest - length) / qrpc::tlv_header_size);
    EXPECT_EQ(list[0].tag(), 9);
    EXPECT_EQ(list[0].value(), byte_vector(length, 0));
    for (std::size_t i = 1; i < list.size(); ++i) {
      EXPECT_EQ(list[i].tag(), 0);
      EXPECT_TRUE(list[i].value().empty());
    }
  }
}

TEST(Tlv, ItemCopiesItsValue) {
  char source[] = "abc";
  const tlv_item item(5, source, 3);
  // Changing the source after construction would show through if the item kept only a pointer.
  source[0] = 'z';
  EXPECT_EQ(item.tag(), 5);
  EXPECT_EQ(item.value(), (byte_vector{'a', 'b', 'c'}));
}

TEST(Tlv, ItemOfSizeZeroIgnoresData) {
  const tlv_item item(5, nullptr, 0);
  EXPECT_TRUE(item.value().empty());
}

TEST(Tlv, MoveConstructionLeavesSourceEmpty) {
  tlv_item source(6, "value", 5);
  const unsigned char* buffer = source.value().data();
  const tlv_item moved(std::move(source));
  EXPECT_EQ(moved.tag(), 6);
  // The same address proves that the buffer was handed over, not copied.
  EXPECT_EQ(moved.value().data(), buffer);
  EXPECT_TRUE(source.value().empty());
}

TEST(Tlv, MoveAssignmentLeavesSourceEmpty) {
  tlv_item source(6, "value", 5);
  // The target starts with its own tag and value, both of which the assignment must replace.
  tlv_item target(1, "old", 3);
  target = std::move(source);
  EXPECT_EQ(target.tag(), 6);
  EXPECT_EQ(target.value(), (byte_vector{'v', 'a', 'l', 'u', 'e'}));
  EXPECT_TRUE(source.value().empty());
}

TEST(Tlv, SelfMoveAssignmentKeepsValue) {
  tlv_item item(6, "value", 5);
  tlv_item& alias = item;
  // Going through alias makes this a self-move without naming item on both sides, which compilers
  // may warn about. An assignment that took the value and then emptied its source would lose it
  // here.
  item = std::move(alias);
  EXPECT_EQ(item.value(), (byte_vector{'v', 'a', 'l', 'u', 'e'}));
}

}  // namespace
