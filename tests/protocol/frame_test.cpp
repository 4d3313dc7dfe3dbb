/*
 * Checks the byte layout of request and response frames and the order in which a reader refuses
 * bad ones. A frame is a 7-byte magic, a 16-byte MD5 digest, a 4-byte big-endian body size and the
 * tag-length-value body, all XORed with a repeating 16-byte key counted from the frame's first
 * byte. Some tests compare the library's output with frames put together here by hand. Others
 * spoil one or two parts of a correct plain frame, scramble it into a section and look at the
 * verdict of the client's checks.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "codec/tlv.h"
#include "protocol/key_stream.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "support/frames.h"

namespace {

using qrpc::byte_vector;
using qrpc::frame_header_size;
using qrpc::invoke_key_bytes;
using qrpc::response_check;
using qrpc_test::concat;

// The sixteen bytes all differ, so a key stream that starts at a wrong position modulo 16 changes
// every byte it touches and cannot pass unnoticed.
const invoke_key_bytes test_key = {0x5b, 0x80, 0xa5, 0xca, 0xef, 0x14, 0x39, 0x5e,
                                   0x83, 0xa8, 0xcd, 0xf2, 0x17, 0x3c, 0x61, 0x86};

// The stream of a response that carries error code 0 and the result "ok".
const byte_vector ok_stream = {0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                               0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x6f, 0x6b};

// Returns bytes XOR the key stream of key from position 0.
byte_vector scrambled(byte_vector bytes, const invoke_key_bytes& key) {
  // Source and destination are the same buffer, so this also relies on in-place use. XOR undoes
  // itself, which is why the tests call this function to unscramble as well.
  qrpc::apply_key_stream(key, 0, bytes.data(), bytes.data(), bytes.size());
  return bytes;
}

// The parts of an unscrambled response frame, each free to be made wrong.
struct plain_response {
  // Builds a frame that is correct in every part: the digest covers the size bytes followed by the
  // stream, not the stream alone. It is computed once, here, so a test that later changes
  // size_bytes or stream leaves a stale digest unless it sets that too.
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
  // Scrambling comes before the resize, so the bytes past the frame stay plain zeros instead of
  // turning into key bytes. A section_size below the frame's size would cut the frame short.
  byte_vector section = scrambled(frame, key);
  section.resize(section_size);
  return section;
}

// Returns the verdict of the client's checks on section under test_key.
response_check verdict_of(const byte_vector& section) {
  return qrpc_test::client_reads(section.data(), static_cast<std::uint32_t>(section.size()),
                                 test_key)
      .check;
}

TEST(Frame, KeyStreamKeepsOnePositionAcrossPieces) {
  byte_vector data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  const byte_vector whole = scrambled(data, test_key);

  byte_vector pieces(data.size());
  std::uint32_t done = 0;
  // The pieces add up to 100 and start at 0, 3, 3, 23, 24, 40 and 73, so most begin in the middle
  // of the key. The empty piece must leave the position where it was.
  for (std::uint32_t n : {3u, 0u, 20u, 1u, 16u, 33u, 27u}) {
    qrpc::apply_key_stream(test_key, done, data.data() + done, pieces.data() + done, n);
    done += n;
  }
  ASSERT_EQ(done, data.size());
  EXPECT_EQ(pieces, whole);
  for (std::size_t k = 0; k < data.size(); ++k) {
    EXPECT_EQ(whole[k], data[k] ^ test_key[k % 16]) << "byte " << k;
  }
}

TEST(Frame, HashingWhileScramblingMatchesTheSeparatePasses) {
  // Past several fused blocks, from odd positions and odd addresses.
  byte_vector data(10001);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13 + 5);
  struct fused_case {
    std::uint32_t position;
    std::size_t offset;
    std::size_t size;
  };
  // Position sets the place in the key stream, while offset only shifts the source address. {15,
  // 0, 17} takes the last key byte and then one full turn of the key; {27, 1, 9999} starts at key
  // byte 27 % 16 = 11, as a frame's body does.
  const fused_case cases[] = {{0, 0, 0}, {0, 0, 10000}, {27, 1, 9999}, {5, 3, 4096}, {15, 0, 17}};
  for (const fused_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " " << c.offset << " " << c.size);
    const unsigned char* src = data.data() + c.offset;
    byte_vector expected(c.size);
    qrpc::apply_key_stream(test_key, c.position, src, expected.data(), c.size);
    const qrpc::md5_digest src_digest = qrpc::md5(src, c.size);
    const qrpc::md5_digest dst_digest = qrpc::md5(expected.data(), c.size);

    byte_vector out(c.size);
    qrpc::md5_state hashed_source;
    qrpc::hash_and_scramble(hashed_source, test_key, c.position, src, out.data(), c.size);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(hashed_source.finish(), src_digest);

    // Clears the first call's output, which equals the expected bytes, so that the second call has
    // to write them itself.
    std::fill(out.begin(), out.end(), 0);
    qrpc::md5_state hashed_output;
    qrpc::unscramble_and_hash(hashed_output, test_key, c.position, src, out.data(), c.size);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(hashed_output.finish(), dst_digest);
  }
}

TEST(Frame, RequestForMethodAbIsExactBytes) {
  const std::string method = "ab";
  // The 27-byte header is followed by 5 + 2 bytes for the method and 5 for the params: an empty
  // value still takes its tag and length, which gives 39.
  ASSERT_EQ(qrpc::request_frame_size(2, 0), 39u);
  byte_vector frame(39);
  qrpc::write_request(test_key, qrpc_test::span_of(method), qrpc::byte_span(), frame.data());

  const byte_vector expected = {0x29, 0xf0, 0xc6, 0xb8, 0x8a, 0x65, 0x03, 0x09, 0xea, 0x91,
                                0xf5, 0x9e, 0x13, 0xa2, 0x50, 0x0b, 0xbe, 0x30, 0x5f, 0x91,
                                0xf1, 0x13, 0x82, 0x5e, 0x83, 0xa8, 0xc1, 0xf3, 0x17, 0x3c,
                                0x61, 0x84, 0x3a, 0xe2, 0xa7, 0xca, 0xef, 0x14, 0x39};
  EXPECT_EQ(frame, expected);
  const byte_vector plain = scrambled(frame, test_key);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 7), "rpcreq:");

  qrpc::frame_body request_body;
  qrpc::received_request request;
  ASSERT_EQ(qrpc::read_request(frame.data(), 39, test_key, request_body, request),
            qrpc::request_check::ok);
  EXPECT_EQ(qrpc_test::text_of(request.method), "ab");
  EXPECT_TRUE(request.params.empty());
}

TEST(Frame, ResponseWithResultOkPassesEveryCheck) {
  const std::string ok = "ok";
  const qrpc::byte_span result = qrpc_test::span_of(ok);
  // The error code record takes 5 + 4 bytes and the result record 5 + 2, so the body is 16 bytes
  // and the frame 27 + 16 = 43.
  ASSERT_EQ(qrpc::response_frame_size(true, result.size), 43u);
  byte_vector section(43);
  qrpc::write_response(test_key, 0, &result, section.data());
  EXPECT_EQ(section, section_of(plain_response(ok_stream).bytes(), 43));
  const byte_vector plain = scrambled(section, test_key);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 7), "rpcrsp:");

  const qrpc_test::seen_response seen = qrpc_test::client_reads(section.data(), 43, test_key);
  ASSERT_EQ(seen.check, response_check::ok);
  EXPECT_EQ(seen.code, 0u);
  EXPECT_EQ(seen.result, "ok");
}

TEST(Frame, ResponseWithoutResultCarriesOnlyTheCode) {
  byte_vector section(qrpc::error_response_size);
  // 258 is 0x00000102, whose two low bytes differ, so a code written in the wrong byte order would
  // show. The null result leaves out the whole result record, not just its value.
  qrpc::write_response(test_key, 258, nullptr, section.data());
  const byte_vector stream = {0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x02};
  EXPECT_EQ(section, section_of(plain_response(stream).bytes(), qrpc::error_response_size));
  const qrpc_test::seen_response seen =
      qrpc_test::client_reads(section.data(), qrpc::error_response_size, test_key);
  EXPECT_EQ(seen.code, 258u);
  EXPECT_FALSE(seen.has_result);
}

TEST(Frame, SizeBytesAreBigEndian) {
  const byte_vector stream(258, 0xee);
  const byte_vector frame = qrpc_test::frame_around(test_key, stream, qrpc::response_magic);
  const byte_vector plain = scrambled(frame, test_key);
  // The size follows 7 bytes of magic and 16 of digest, at offsets 23 to 26.
  EXPECT_EQ(byte_vector(plain.begin() + 23, plain.begin() + 27),
            (byte_vector{0x00, 0x00, 0x01, 0x02}));
  EXPECT_EQ(byte_vector(plain.begin() + 27, plain.end()), stream);
}

TEST(Frame, KeyStreamRunsFromFrameStart) {
  // Zero bytes come out of the XOR as the key bytes themselves, so the section shows the key
  // position directly: offset 27 gives key byte 27 % 16 = 11, and offset 32 gives key byte 0.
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
  EXPECT_EQ(verdict_of(section), response_check::bad_magic);

  qrpc::frame_header header{};
  // A marker value, to show that a refused magic leaves the caller's header untouched.
  header.body_size = 12345;
  EXPECT_FALSE(qrpc::read_frame_header(section.data(), qrpc::response_magic, test_key, header));
  EXPECT_EQ(header.body_size, 12345u);
}

TEST(Frame, ReportsWrongMagicForRequestMagic) {
  plain_response frame(ok_stream);
  // Size and digest stay correct, so the magic is the only reason left to refuse the frame.
  frame.magic.assign(qrpc::request_magic.begin(), qrpc::request_magic.end());
  EXPECT_EQ(verdict_of(section_of(frame.bytes(), 43)), response_check::bad_magic);
}

TEST(Frame, ReportsImpossibleSizeBeforeWrongDigest) {
  plain_response frame(ok_stream);
  frame.digest[0] ^= 1;
  // 0x11 is 17, one more than the 43 - 27 = 16 bytes left after the header. The digest is wrong
  // too, so the verdict shows which check comes first.
  frame.size_bytes = {0x00, 0x00, 0x00, 0x11};
  EXPECT_EQ(verdict_of(section_of(frame.bytes(), 43)), response_check::bad_size);
}

TEST(Frame, BodyFitsUpToSectionSizeLessHeader) {
  for (std::uint32_t s : {27u, 28u, 43u, 4096u, 0x80000000u, 0xffffffffu}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(qrpc::frame_body_fits(s - 27, s));
    EXPECT_TRUE(qrpc::frame_body_fits(0, s));
    // One byte more than fits. Like the 0xffffffff below, it would catch a check that adds 27 to
    // the body size in 32 bits: 0xffffffff + 27 wraps to 26 and would seem to fit.
    EXPECT_FALSE(qrpc::frame_body_fits(s - 26, s));
    EXPECT_FALSE(qrpc::frame_body_fits(0xffffffff, s));
  }
}

// Below a header's room no body fits, not even an empty one.
TEST(Frame, BodyFitsOnlyAfterAWholeHeader) {
  // The large sizes are what room - 27 wraps to in 32 bits: 0xffffffe5 for room 0, 0xffffffe6 for
  // 1 and 0xffffffff for 26. A check that subtracts without first comparing room with 27 would
  // accept them.
  const struct {
    std::uint32_t body_size, room;
    bool fits;
  } cases[] = {
      {0, 0, false},  {1, 0, false},          {0xffffffe5, 0, false}, {0xffffffff, 0, false},
      {0, 1, false},  {0xffffffe6, 1, false}, {0, 26, false},         {0xffffffff, 26, false},
      {0, 27, true},  {1, 27, false},         {0, 28, true},          {1, 28, true},
      {2, 28, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.body_size << " in " << c.room);
    EXPECT_EQ(qrpc::frame_body_fits(c.body_size, c.room), c.fits);
  }
}

TEST(Frame, AcceptsBodyThatFillsTheSection) {
  const std::uint32_t section_size = 200;
  // With an error_response_size of 36 the filler is 200 - 36 - 5 = 159 bytes, the 5 being the
  // result's tag and length. The stream is then 9 + 5 + 159 = 173 bytes, exactly 200 - 27.
  const std::string filler(section_size - qrpc::error_response_size - 5, 'B');
  const byte_vector stream = qrpc_test::stream_of(
      {{qrpc::tlv_tag_error_code, qrpc_test::be32(0)}, {qrpc::tlv_tag_result, filler}});
  ASSERT_EQ(stream.size(), section_size - frame_header_size);
  const plain_response frame(stream);
  EXPECT_EQ(verdict_of(section_of(frame.bytes(), section_size)), response_check::ok);

  // One more byte of body would reach past the section.
  plain_response longer(stream);
  qrpc::put_u32_be(longer.size_bytes.data(), section_size - 26);
  EXPECT_EQ(verdict_of(section_of(longer.bytes(), section_size)), response_check::bad_size);
  qrpc::put_u32_be(longer.size_bytes.data(), 0xffffffff);
  EXPECT_EQ(verdict_of(section_of(longer.bytes(), section_size)), response_check::bad_size);
}

TEST(Frame, RefusesDigestOverStreamAlone) {
  plain_response frame(ok_stream);
  // Leaves the size bytes out of the hash; magic and size remain right, so the refusal can only
  // come from the digest.
  const qrpc::md5_digest d = qrpc::md5(ok_stream.data(), ok_stream.size());
  frame.digest.assign(d.begin(), d.end());
  EXPECT_EQ(verdict_of(section_of(frame.bytes(), 43)), response_check::bad_digest);
}

TEST(Frame, RefusesStreamScrambledFromPositionZero) {
  const plain_response frame(ok_stream);
  const byte_vector plain = frame.bytes();
  byte_vector section = scrambled(plain, test_key);
  // The header keeps its correct scrambling and only the stream restarts at key byte 0 instead of
  // 11. The reader therefore recovers the right size and digest but wrong body bytes.
  const byte_vector restarted = scrambled(ok_stream, test_key);
  std::copy(restarted.begin(), restarted.end(), section.begin() + frame_header_size);
  EXPECT_EQ(verdict_of(section), response_check::bad_digest);
}

}  // namespace
