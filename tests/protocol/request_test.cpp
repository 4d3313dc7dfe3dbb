// The request reader that the server helper runs: the request read out of
// the section once, every check on the private copy.
#include "protocol/request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/naming.h"
#include "support/frames.h"

namespace {

using qrpc::byte_vector;
using qrpc::request_check;
using qrpc_test::request_of;

// Builds scrambled request frames and feeds them to the reader, through read_request in one call
// or through read_header and then read_body. The frames come from the test support's request_of or
// from the client's own write_request, so writer and reader are held to one format. The tests look
// at the verdict, at the method and params found, and at where the bytes lie: within the visible
// part of the section and within the caller's storage. One key serves both sides of every
// exchange.
const qrpc::invoke_key_bytes key = qrpc::invoke_key(4242, 7);

TEST(ReadRequest, AcceptsABodyThatFillsTheSection) {
  const byte_vector frame = request_of(key, "m", std::string(100, 'p'));
  // The frame is 27 header bytes and a body of 5 + 1 + 5 + 100 = 111, so visible is 138 and the
  // body's last byte is also the section's last.
  const auto visible = static_cast<std::uint32_t>(frame.size());
  const byte_vector section = frame;
  qrpc::frame_body out_body;
  qrpc::received_request out;
  EXPECT_EQ(qrpc::read_request(section.data(), visible, key, out_body, out), request_check::ok);
  EXPECT_EQ(qrpc_test::text_of(out.method), "m");
  EXPECT_EQ(qrpc_test::text_of(out.params), std::string(100, 'p'));
  // The items point into the private copy, not into the section.
  EXPECT_TRUE(out.params.data < section.data() || out.params.data >= section.data() + visible);
}

TEST(RequestReader, CopiesTheBodyIntoTheCallersStorageOnly) {
  const byte_vector frame = request_of(key, "echo", "hello");
  constexpr unsigned char untouched = 0xee;
  constexpr std::size_t spare = 16;
  qrpc::request_reader reader(key, static_cast<std::uint32_t>(frame.size()));
  ASSERT_EQ(reader.read_header(frame.data()), request_check::ok);
  // The body's size is known once read_header has accepted the header; the caller needs it to
  // provide storage before read_body.
  ASSERT_EQ(reader.body_size(), frame.size() - qrpc::frame_header_size);
  // The body takes 5 + 4 + 5 + 5 = 19 bytes; the 16 after it keep the value 0xee unless the copy
  // runs too far.
  std::vector<unsigned char> storage(reader.body_size() + spare, untouched);
  qrpc::received_request out;
  ASSERT_EQ(reader.read_body(frame.data(), storage.data(), out), request_check::ok);
  EXPECT_EQ(out.body.data, storage.data());
  EXPECT_EQ(out.body.size, reader.body_size());
  EXPECT_EQ(qrpc_test::text_of(out.method), "echo");
  EXPECT_EQ(qrpc_test::text_of(out.params), "hello");
  EXPECT_EQ(out.params.end(), storage.data() + reader.body_size());
  EXPECT_TRUE(std::all_of(storage.end() - spare, storage.end(), [](unsigned char b) {
    return b == untouched;
  })) << "the reader wrote past the body";
}

TEST(ReadRequest, ReadsNothingPastTheVisibleBytes) {
  const byte_vector frame = request_of(key, "echo", "hello");
  struct visible_case {
    const char* name;
    std::size_t visible;
    request_check expected;
  };
  // With fewer than 27 bytes there is no whole header, which counts as a bad magic. From 27 on the
  // magic can be checked, and the announced body of 19 bytes fits only when all 46 are visible.
  const std::vector<visible_case> cases = {
      {"nothing", 0, request_check::bad_magic},
      {"part of the header", 26, request_check::bad_magic},
      {"the header", 27, request_check::bad_size},
      {"one byte short", frame.size() - 1, request_check::bad_size},
      {"all", frame.size(), request_check::ok},
  };
  for (const visible_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly sized, so that a read past visible is caught by the sanitizers.
    const std::unique_ptr<unsigned char[]> section(new unsigned char[c.visible]);
    std::copy_n(frame.begin(), c.visible, section.get());
    qrpc::frame_body out_body;
    qrpc::received_request out;
    EXPECT_EQ(qrpc::read_request(section.get(), static_cast<std::uint32_t>(c.visible), key,
                                 out_body, out),
              c.expected);
  }
}

TEST(ReadRequest, RoundTripsWhatTheClientWrites) {
  struct round_trip_case {
    const char* name;
    std::string method;
    std::string params;
  };
  const std::vector<round_trip_case> cases = {
      {"empty params", "m", ""},
      {"binary bytes", std::string("m\0\xff", 3), std::string("\0\x01\x80\xff", 4)},
      {"params across several fused blocks", "echo", std::string(10000, '\x5a')},
  };
  for (const round_trip_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t size = qrpc::request_frame_size(
        static_cast<std::uint32_t>(c.method.size()), static_cast<std::uint32_t>(c.params.size()));
    // Sized by request_frame_size alone, so a size too small makes write_request run past the
    // allocation and one too large breaks the comparison below.
    byte_vector section(static_cast<std::size_t>(size));
    qrpc::write_request(key, qrpc_test::span_of(c.method), qrpc_test::span_of(c.params),
                        section.data());
    EXPECT_EQ(section, request_of(key, c.method, c.params));
    qrpc::frame_body out_body;
    qrpc::received_request out;
    EXPECT_EQ(
        qrpc::read_request(section.data(), static_cast<std::uint32_t>(size), key, out_body, out),
        request_check::ok);
    EXPECT_EQ(qrpc_test::text_of(out.method), c.method);
    EXPECT_EQ(qrpc_test::text_of(out.params), c.params);
  }
}

}  // namespace
