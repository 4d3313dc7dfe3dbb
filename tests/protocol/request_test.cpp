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

const qrpc::invoke_key_bytes key = qrpc::invoke_key(4242, 7);

TEST(ReadRequest, AcceptsABodyThatFillsTheSection) {
  const byte_vector frame = request_of(key, "m", std::string(100, 'p'));
  const auto visible = static_cast<std::uint32_t>(frame.size());
  const byte_vector section = frame;
  qrpc::received_request out;
  EXPECT_EQ(qrpc::read_request(section.data(), visible, key, out), request_check::ok);
  EXPECT_EQ(qrpc_test::text_of(out.method), "m");
  EXPECT_EQ(qrpc_test::text_of(out.params), std::string(100, 'p'));
  // The items point into the private copy, not into the section.
  EXPECT_TRUE(out.params.data < section.data() || out.params.data >= section.data() + visible);
}

TEST(ReadRequest, ReadsNothingPastTheVisibleBytes) {
  const byte_vector frame = request_of(key, "echo", "hello");
  struct visible_case {
    const char* name;
    std::size_t visible;
    request_check expected;
  };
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
    qrpc::received_request out;
    EXPECT_EQ(qrpc::read_request(section.get(), static_cast<std::uint32_t>(c.visible), key, out),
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
    byte_vector section(static_cast<std::size_t>(size));
    qrpc::write_request(key, qrpc_test::span_of(c.method), qrpc_test::span_of(c.params),
                        section.data());
    EXPECT_EQ(section, request_of(key, c.method, c.params));
    qrpc::received_request out;
    EXPECT_EQ(qrpc::read_request(section.data(), static_cast<std::uint32_t>(size), key, out),
              request_check::ok);
    EXPECT_EQ(qrpc_test::text_of(out.method), c.method);
    EXPECT_EQ(qrpc_test::text_of(out.params), c.params);
  }
}

}  // namespace
