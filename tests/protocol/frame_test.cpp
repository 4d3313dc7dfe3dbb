#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "codec/tlv.h"
#include "protocol/key_stream.h"

namespace {

using qrpc::byte_vector;
using qrpc::frame_header_size;
using qrpc::invoke_key_bytes;
using qrpc::key_stream;

const invoke_key_bytes test_key = {0x5b, 0x80, 0xa5, 0xca, 0xef, 0x14, 0x39, 0x5e,
                                   0x83, 0xa8, 0xcd, 0xf2, 0x17, 0x3c, 0x61, 0x86};

// The stream of a response that carries error code 0 and the result "ok".
const byte_vector ok_stream = {0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                               0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x6f, 0x6b};

// Returns a followed by b.
byte_vector concat(byte_vector a, const byte_vector& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Returns bytes XOR the key stream of key from position 0.
byte_vector scrambled(byte_vector bytes, const invoke_key_bytes& key) {
  key_stream keys(key);
  keys.apply(bytes.data(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

// The parts of an unscrambled response frame, each free to be made wrong.
struct plain_response {
  explicit plain_response(const byte_vector& s)
      : magic(qrpc::response_magic.begin(), qrpc::response_magic.end()), size_bytes(4), stream(s) {
    qrpc::put_u32_be(size_bytes.data(), static_cast<std::uint32_t>(stream.size()));
    const byte_vector body = concat(size_bytes, stream);
    const qrpc::md5_digest d = qrpc::md5(body.data(), body.size());
    digest.assign(d.begin(), d.end());
  }

  // Returns the frame's bytes, unscrambled.
  byte_vector bytes() const { return concat(concat(concat(magic, digest), size_bytes), stream); }

  byte_vector magic;
  byte_vector digest;
  byte_vector size_bytes;
  byte_vector stream;
};

// Returns a section of section_size bytes (zero past the frame) that holds
// frame scrambled by key.
byte_vector section_of(const byte_vector& frame, std::uint32_t section_size,
                       const invoke_key_bytes& key = test_key) {
  byte_vector section = scrambled(frame, key);
  section.resize(section_size);
  return section;
}

enum class verdict { accepted, wrong_magic, impossible_size, wrong_digest };

// Prints a verdict by name.
std::ostream& operator<<(std::ostream& out, verdict v) {
  static const char* const names[] = {"accepted", "wrong_magic", "impossible_size", "wrong_digest"};
  return out << names[static_cast<int>(v)];
}

// Runs the client's checks of a response over section, in the client's
// order, reading only the bytes that each step may; on acceptance stores the
// frame's stream in stream.
verdict check_response(const byte_vector& section, const invoke_key_bytes& key,
                       byte_vector& stream) {
  const auto size = static_cast<std::uint32_t>(section.size());
  key_stream keys(key);
  qrpc::frame_header header;
  if (!qrpc::read_frame_header(section.data(), qrpc::response_magic, keys, header)) {
    return verdict::wrong_magic;
  }
  if (!qrpc::frame_body_fits(header.body_size, size)) return verdict::impossible_size;
  byte_vector checked(std::size_t{header.body_size} + 4);
  qrpc::read_frame_body(header, section.data() + frame_header_size, keys, checked.data());
  if (!qrpc::frame_digest_matches(header, checked.data())) return verdict::wrong_digest;
  stream.assign(checked.begin() + 4, checked.end());
  return verdict::accepted;
}

// Returns the verdict of the client's checks on section under test_key.
verdict verdict_of(const byte_vector& section) {
  byte_vector stream;
  return check_response(section, test_key, stream);
}

TEST(Frame, KeyStreamKeepsOnePositionAcrossPieces) {
  byte_vector data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  const byte_vector whole = scrambled(data, test_key);

  key_stream keys(test_key);
  byte_vector pieces(data.size());
  std::uint32_t done = 0;
  for (std::uint32_t n : {3u, 0u, 20u, 1u, 16u, 33u, 27u}) {
    keys.apply(data.data() + done, pieces.data() + done, n);
    done += n;
    EXPECT_EQ(keys.position(), done);
  }
  ASSERT_EQ(done, data.size());
  EXPECT_EQ(pieces, whole);
  for (std::size_t k = 0; k < data.size(); ++k) {
    EXPECT_EQ(whole[k], data[k] ^ test_key[k % 16]) << "byte " << k;
  }
}

TEST(Frame, RequestForMethodAbIsExactBytes) {
  qrpc::tlv_list request;
  request.emplace_back(qrpc::tlv_tag_method, "ab", 2);
  request.emplace_back(qrpc::tlv_tag_params, nullptr, 0);
  const byte_vector body = qrpc::frame_body(qrpc::tlv_encode(request));
  byte_vector frame(body.size() + 23);
  qrpc::write_frame(qrpc::request_magic, qrpc::md5(body.data(), body.size()), body, test_key,
                    frame.data());

  const byte_vector expected = {0x29, 0xf0, 0xc6, 0xb8, 0x8a, 0x65, 0x03, 0x09, 0xea, 0x91,
                                0xf5, 0x9e, 0x13, 0xa2, 0x50, 0x0b, 0xbe, 0x30, 0x5f, 0x91,
                                0xf1, 0x13, 0x82, 0x5e, 0x83, 0xa8, 0xc1, 0xf3, 0x17, 0x3c,
                                0x61, 0x84, 0x3a, 0xe2, 0xa7, 0xca, 0xef, 0x14, 0x39};
  EXPECT_EQ(frame, expected);
  const byte_vector plain = scrambled(frame, test_key);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 7), "rpcreq:");
}

TEST(Frame, ResponseWithResultOkPassesEveryCheck) {
  const byte_vector body = qrpc::frame_body(ok_stream);
  byte_vector section(body.size() + 23);
  qrpc::write_frame(qrpc::response_magic, qrpc::md5(body.data(), body.size()), body, test_key,
                    section.data());
  ASSERT_EQ(section.size(), 43u);
  EXPECT_EQ(section, section_of(plain_response(ok_stream).bytes(), 43));
  const byte_vector plain = scrambled(section, test_key);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 7), "rpcrsp:");

  byte_vector stream;
  ASSERT_EQ(check_response(section, test_key, stream), verdict::accepted);
  EXPECT_EQ(stream, ok_stream);
  qrpc::tlv_list items;
  ASSERT_TRUE(qrpc::tlv_decode(stream.data(), static_cast<std::uint32_t>(stream.size()), items));
  const qrpc::tlv_item* result = qrpc::tlv_find(items, qrpc::tlv_tag_result);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::string(result->value().begin(), result->value().end()), "ok");
}

TEST(Frame, SizeBytesAreBigEndian) {
  const byte_vector stream(258, 0xee);
  const byte_vector body = qrpc::frame_body(stream);
  EXPECT_EQ(byte_vector(body.begin(), body.begin() + 4), (byte_vector{0x00, 0x00, 0x01, 0x02}));
  EXPECT_EQ(byte_vector(body.begin() + 4, body.end()), stream);
  EXPECT_EQ(qrpc::frame_body(byte_vector{}), (byte_vector{0, 0, 0, 0}));
}

TEST(Frame, KeyStreamRunsFromFrameStart) {
  const byte_vector stream(20, 0);
  const byte_vector section = section_of(plain_response(stream).bytes(), 47);
  EXPECT_EQ(section[27], test_key[11]);
  EXPECT_EQ(section[32], test_key[0]);
  EXPECT_EQ(section[0], 'r' ^ test_key[0]);
}

TEST(Frame, ReportsWrongMagicBeforeImpossibleSize) {
  plain_response frame(ok_stream);
  frame.magic[6] = '!';
  frame.size_bytes = {0xff, 0xff, 0xff, 0xff};
  const byte_vector section = section_of(frame.bytes(), 43);
  EXPECT_EQ(verdict_of(section), verdict::wrong_magic);

  qrpc::frame_header header{};
  header.body_size = 12345;
  key_stream keys(test_key);
  EXPECT_FALSE(qrpc::read_frame_header(section.data(), qrpc::response_magic, keys, header));
  EXPECT_EQ(header.body_size, 12345u);
}

TEST(Frame, ReportsWrongMagicForRequestMagic) {
  plain_response frame(ok_stream);
  frame.magic.assign(qrpc::request_magic.begin(), qrpc::request_magic.end());
  EXPECT_EQ(verdict_of(section_of(frame.bytes(), 43)), verdict::wrong_magic);
}

TEST(Frame, ReportsImpossibleSizeBeforeWrongDigest) {
  plain_response frame(ok_stream);
  frame.digest[0] ^= 1;
  frame.size_bytes = {0x00, 0x00, 0x00, 0x11};
  EXPECT_EQ(verdict_of(section_of(frame.bytes(), 43)), verdict::impossible_size);
}

TEST(Frame, BodyFitsUpToSectionSizeLessHeader) {
  for (std::uint32_t s : {27u, 28u, 43u, 4096u, 0x80000000u, 0xffffffffu}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(qrpc::frame_body_fits(s - 27, s));
    EXPECT_TRUE(qrpc::frame_body_fits(0, s));
    EXPECT_FALSE(qrpc::frame_body_fits(s - 26, s));
    EXPECT_FALSE(qrpc::frame_body_fits(0xffffffff, s));
  }
}

TEST(Frame, AcceptsBodyThatFillsTheSection) {
  const std::uint32_t section_size = 200;
  const byte_vector filler(section_size - frame_header_size - 5, 0x42);
  qrpc::tlv_list items;
  items.emplace_back(qrpc::tlv_tag_result, filler.data(),
                     static_cast<std::uint32_t>(filler.size()));
  const byte_vector stream = qrpc::tlv_encode(items);
  ASSERT_EQ(stream.size(), section_size - frame_header_size);
  const plain_response frame(stream);
  EXPECT_EQ(verdict_of(section_of(frame.bytes(), section_size)), verdict::accepted);

  // One more byte of body would reach past the section.
  plain_response longer(stream);
  qrpc::put_u32_be(longer.size_bytes.data(), section_size - 26);
  EXPECT_EQ(verdict_of(section_of(longer.bytes(), section_size)), verdict::impossible_size);
  qrpc::put_u32_be(longer.size_bytes.data(), 0xffffffff);
  EXPECT_EQ(verdict_of(section_of(longer.bytes(), section_size)), verdict::impossible_size);
}

TEST(Frame, RefusesDigestOverStreamAlone) {
  plain_response frame(ok_stream);
  const qrpc::md5_digest d = qrpc::md5(ok_stream.data(), ok_stream.size());
  frame.digest.assign(d.begin(), d.end());
  EXPECT_EQ(verdict_of(section_of(frame.bytes(), 43)), verdict::wrong_digest);
}

TEST(Frame, RefusesStreamScrambledFromPositionZero) {
  const plain_response frame(ok_stream);
  const byte_vector plain = frame.bytes();
  byte_vector section = scrambled(plain, test_key);
  const byte_vector restarted = scrambled(ok_stream, test_key);
  std::copy(restarted.begin(), restarted.end(), section.begin() + frame_header_size);
  EXPECT_EQ(verdict_of(section), verdict::wrong_digest);
}

}  // namespace
