// The pure core of the server helper: the request read out of the section
// once and checked, the handler's reply bounded by the client's section and
// written over the request, and the method table's dispatch.
#include "answer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#ifndef _WIN32
#include <future>
#include <thread>
#endif

#include "protocol/naming.h"
#include "protocol/request.h"
#include "qrpc_server.h"
#include "request_lease.h"
#include "server/frames.h"

namespace {

using qrpc::byte_vector;
using qrpc::request_check;
using qrpc::server::bytes;
using qrpc::server::handler;
using qrpc::server::options;
using qrpc::server::reply;
using qrpc::server::request;
using qrpc::server::request_buffer;
using qrpc_server_test::body_of_params;
using qrpc_server_test::client_reads;
using qrpc_server_test::frame_of;
using qrpc_server_test::item;
using qrpc_server_test::request_of;
using qrpc_server_test::response_size_with_result;
using qrpc_server_test::seen_response;

// Plays both ends of an invoke in plain memory: a scrambled request is put into a byte vector
// standing for the section, answer reads and checks it, runs a handler and writes the response
// over it, and client_reads then judges the response as a client would. Most tests go through
// round_trip, which joins these steps. Tests of the request buffer pass one buffer through several
// invokes, because what it keeps between them, and who holds it, is what they examine. The last
// tests call the lease and dispatch directly.
const qrpc::invoke_key_bytes key = qrpc::invoke_key(4242, 7);

// Returns the bytes of s.
bytes bytes_of(const std::string& s) { return bytes(s.begin(), s.end()); }

// Returns a view of the bytes of s.
qrpc::server::bytes_view view_of(const std::string& s) {
  // The view points into s, so s has to outlive every use of it, including the writing of a
  // response that carries it.
  return qrpc::server::bytes_view(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Returns a section of size bytes holding frame at its start, zeros after.
bytes section_with(const byte_vector& frame, std::uint32_t size) {
  // A size smaller than the frame cuts the frame off, which is how the tests make a section that
  // shows only part of its request.
  bytes section(size, 0);
  std::copy_n(frame.begin(), std::min<std::size_t>(frame.size(), size), section.begin());
  return section;
}

// Answers the request in section, of which visible bytes may be touched,
// with h through a request buffer of its own.
bool answer_once(bytes& section, std::uint32_t visible, const handler& h,
                 const options& opts = options()) {
  request_buffer buffer;
  return qrpc::server::detail::answer(section.data(), visible, key, h, buffer, opts);
}

// Answers the request in section (all of it visible) with h through buffer,
// writes the response over it and returns what a client with a section of
// client_size bytes reads from it.
seen_response round_trip(bytes& section, std::uint32_t client_size, const handler& h,
                         request_buffer& buffer, const options& opts = options()) {
  // The server is told the whole vector is visible, while client_size may be smaller. A response
  // that passes the server's own bound but not the client's section therefore shows up as one the
  // client does not accept.
  const auto visible = static_cast<std::uint32_t>(section.size());
  EXPECT_TRUE(qrpc::server::detail::answer(section.data(), visible, key, h, buffer, opts));
  return client_reads(section.data(), client_size, key);
}

// round_trip through a request buffer of its own.
seen_response round_trip(bytes& section, std::uint32_t client_size, const handler& h,
                         const options& opts = options()) {
  request_buffer buffer;
  return round_trip(section, client_size, h, buffer, opts);
}

// Returns a reply with code and, when has_result, the result text.
reply reply_of(std::uint32_t code, bool has_result, const std::string& result = "") {
  // The result is stored even when has_result is false, so that a test can check that such a
  // result is left out of the response.
  reply r;
  r.error_code = code;
  r.has_result = has_result;
  r.result = bytes_of(result);
  return r;
}

TEST(Answer, RoundTripsThroughTheClientChecks) {
  struct round_trip_case {
    const char* name;
    std::string method;
    std::string params;
    reply rep;
  };
  // Strings with zero bytes are built with an explicit length, since a plain literal would end at
  // the first zero. The case with code 9 carries the text \"dropped\", and the client must see no
  // result at all.
  const std::vector<round_trip_case> cases = {
      {"echo", "echo", "hello", reply_of(0, true, "hello")},
      {"empty params", "m", "", reply_of(0, true, "r")},
      {"binary bytes", std::string("m\0\xff", 3), std::string("\0\x01\x80\xff", 4),
       reply_of(0, true, std::string("\0\0\xfe", 3))},
      {"empty result", "get", "x", reply_of(0, true, "")},
      {"no result", "set", "x", reply_of(5, false)},
      {"result ignored without has_result", "set", "x", reply_of(9, false, "dropped")},
      {"application code with result", "m", "p", reply_of(0xFFFFFEFF, true, "why")},
  };
  for (const round_trip_case& c : cases) {
    SCOPED_TRACE(c.name);
    // At 65536 bytes on both sides no size bound comes into play, so a difference can only come
    // from the encoding or the checks.
    bytes section = section_with(request_of(key, c.method, c.params), 65536);
    std::string seen_method;
    std::string seen_params;
    int calls = 0;
    const seen_response seen = round_trip(section, 65536, [&](const request& r) {
      // Method and params are views into the request's private copy, which is gone when round_trip
      // returns, so they are copied out here.
      ++calls;
      seen_method.assign(r.method.begin(), r.method.end());
      seen_params.assign(r.params.begin(), r.params.end());
      return c.rep;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen_method, c.method);
    EXPECT_EQ(seen_params, c.params);
    EXPECT_TRUE(seen.accepted);
    EXPECT_EQ(seen.code, c.rep.error_code);
    EXPECT_EQ(seen.has_result, c.rep.has_result);
    EXPECT_EQ(seen.result, c.rep.has_result ? std::string(c.rep.result.begin(), c.rep.result.end())
                                            : std::string());
  }
}

// Bytes whose owner outlives every invoke, as a server's static table.
const unsigned char static_table[] = {'t', 'a', 'b', 'l', 'e', 0, 0xff};

// Returns a view of the method's bytes.
qrpc::server::bytes_view method_bytes(const request& r) {
  // The view covers the method where it lies in the request's body, without a copy, so a reply
  // made from it depends on the body living until the response is written.
  return qrpc::server::bytes_view(reinterpret_cast<const unsigned char*>(r.method.data()),
                                  r.method.size());
}

// A viewed result is read when the response is written, after the handler has returned. Views of
// the params and the method point into the private copy of the body, not into the section, so
// writing the response over the request does not destroy what is still to be copied.
TEST(Answer, SendsAViewedResultAsItIs) {
  const std::string big_params(100000, 'b');
  struct view_case {
    const char* name;
    std::string params;
    std::function<reply(const request&)> h;
    std::uint32_t code;
    std::string result;
  };
  // Built from the array's two ends, so that all 7 bytes are expected, the 0 and the 0xff
  // included.
  const std::string table(std::begin(static_table), std::end(static_table));
  const std::vector<view_case> cases = {
      {"the params", "hello", [](const request& r) { return reply::viewing(r.params); }, 0,
       "hello"},
      {"params of 100000 bytes", big_params,
       [](const request& r) { return reply::viewing(r.params); }, 0, big_params},
      {"the method", "x", [](const request& r) { return reply::viewing(method_bytes(r)); }, 0,
       "viewer"},
      {"a static table", "x",
       [](const request&) {
         return reply::viewing(qrpc::server::bytes_view(static_table, sizeof static_table));
       },
       0, table},
      {"an empty view: a result of 0 bytes", "x",
       [](const request&) { return reply::viewing(qrpc::server::bytes_view()); }, 0, ""},
      {"empty params viewed", "", [](const request& r) { return reply::viewing(r.params); }, 0, ""},
      {"a view with an error code", "why",
       [](const request& r) {
         reply out = reply::viewing(r.params);
         out.error_code = 0xFFFFFEFF;
         return out;
       },
       0xFFFFFEFF, "why"},
      {"a view over an owned result without has_result", "x",
       [](const request& r) {
         // Here has_result is false and an owned result is present; setting the view alone is
         // enough to send a result, and the view's bytes replace the owned ones.
         reply out = reply_of(0, false, "owned");
         out.result_view = r.params;
         return out;
       },
       0, "x"},
      {"a view over an owned result with has_result", "x",
       [](const request& r) {
         reply out = reply_of(0, true, "owned");
         out.result_view = r.params;
         return out;
       },
       0, "x"},
  };
  for (const view_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The response to 100000 bytes of params needs 36 + 5 + 100000 = 100041 bytes, well within
    // this section.
    bytes section = section_with(request_of(key, "viewer", c.params), 262144);
    const seen_response seen = round_trip(section, 262144, c.h);
    EXPECT_TRUE(seen.accepted);
    EXPECT_EQ(seen.code, c.code);
    EXPECT_TRUE(seen.has_result);
    EXPECT_EQ(seen.result, c.result);
  }
}

// Returns the frame with the unscrambled byte at offset XORed with mask.
byte_vector flipped(byte_vector frame, std::size_t offset, unsigned char mask) {
  // The key stream is XORed over the frame, so a mask applied to a scrambled byte flips the same
  // bits of the plain byte and leaves its neighbours alone.
  frame[offset] ^= mask;
  return frame;
}

// Returns the request frame of a body of announced size n and the given
// stream bytes, its digest computed over what it announces.
byte_vector frame_announcing(std::uint32_t n, const byte_vector& stream) {
  // The digest covers the size field and the stream, so it is right even when n does not match the
  // stream. With n = 3 and the bytes 1, 0, 0 the frame passes the digest check and fails at its
  // items, because an item header alone takes 5 bytes.
  byte_vector body(qrpc::u32_size + stream.size());
  qrpc::put_u32_be(body.data(), n);
  std::copy(stream.begin(), stream.end(), body.begin() + qrpc::u32_size);
  return qrpc_test::frame_with_digest(key, qrpc::request_magic, qrpc::md5(body.data(), body.size()),
                                      body);
}

// The checks run in the order magic, size, digest, items, and each frame is made to pass those
// before the one it should fail. An error in that order would show as a different verdict.
TEST(ReadRequest, RejectsEveryFailedCheck) {
  const byte_vector good = request_of(key, "echo", "hi");
  struct bad_case {
    const char* name;
    byte_vector frame;
    std::uint32_t visible;
    request_check expected;
  };
  // The good frame has a body of 5 + 4 + 5 + 2 = 16 bytes. Flipping the lowest bit of its size
  // gives 17, which still fits into 4096, so the digest is what catches it. A section of 4096 has
  // room for a body of 4096 - 27 = 4069, and the case just past that announces 4070.
  const std::vector<bad_case> cases = {
      {"response magic", frame_of(key, {{1, "echo"}, {2, "hi"}}, qrpc::response_magic), 4096,
       request_check::bad_magic},
      {"magic's first byte", flipped(good, 0, 0x20), 4096, request_check::bad_magic},
      {"magic's last byte", flipped(good, 6, 0x01), 4096, request_check::bad_magic},
      {"unscrambled frame",
       [&] {
         byte_vector plain = good;
         // Applying the key stream a second time, from position 0 and in place, takes the
         // scrambling off again.
         qrpc::apply_key_stream(key, 0, plain.data(), plain.data(), plain.size());
         return plain;
       }(),
       4096, request_check::bad_magic},
      {"all zeros", byte_vector(64, 0), 4096, request_check::bad_magic},
      {"size one past the section", frame_announcing(4096 - 27 + 1, {}), 4096,
       request_check::bad_size},
      {"size 0xFFFFFFFF", frame_announcing(0xFFFFFFFF, {}), 4096, request_check::bad_size},
      {"size past a small section", good, static_cast<std::uint32_t>(good.size() - 1),
       request_check::bad_size},
      {"digest byte", flipped(good, 7, 0x01), 4096, request_check::bad_digest},
      {"size byte", flipped(good, 26, 0x01), 4096, request_check::bad_digest},
      {"body byte", flipped(good, good.size() - 1, 0x80), 4096, request_check::bad_digest},
      {"one item", frame_of(key, {{1, "echo"}}), 4096, request_check::bad_items},
      {"three items", frame_of(key, {{1, "echo"}, {2, "hi"}, {2, ""}}), 4096,
       request_check::bad_items},
      {"tags swapped", frame_of(key, {{2, "hi"}, {1, "echo"}}), 4096, request_check::bad_items},
      {"two methods", frame_of(key, {{1, "echo"}, {1, "hi"}}), 4096, request_check::bad_items},
      {"empty method", frame_of(key, {{1, ""}, {2, "hi"}}), 4096, request_check::bad_items},
      {"no items", frame_of(key, {}), 4096, request_check::bad_items},
      {"truncated item", frame_announcing(3, {1, 0, 0}), 4096, request_check::bad_items},
      {"item longer than the body", frame_announcing(6, {1, 0, 0, 0, 2, 'x'}), 4096,
       request_check::bad_items},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly sized, so that a read past visible is caught by the sanitizers.
    bytes section = section_with(c.frame, c.visible);
    qrpc::frame_body out_body;
    qrpc::received_request out;
    // Read directly first, because the client is told the same error_bad_request for a bad size,
    // digest or items. The reader leaves the section as it was, so the same request can be
    // answered below.
    EXPECT_EQ(qrpc::read_request(section.data(), c.visible, key, out_body, out), c.expected);

    int calls = 0;
    const auto never = [&](const request&) {
      ++calls;
      return reply_of(0, true, "never");
    };
    // Without the magic the bytes may belong to something else, so answer returns false and leaves
    // them alone. round_trip expects true, which is why this case ends here.
    if (c.expected == request_check::bad_magic) {
      // Not a request: nothing is written over it.
      const bytes before = section;
      EXPECT_FALSE(answer_once(section, c.visible, never, options()));
      EXPECT_EQ(section, before);
      EXPECT_EQ(calls, 0);
      continue;
    }
    // The smallest section here shows 42 of the good frame's 43 bytes, still enough for the 36
    // bytes of an error response.
    const seen_response seen = round_trip(section, c.visible, never);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(seen.accepted);
    EXPECT_EQ(seen.code, qrpc::server::error_bad_request);
    EXPECT_FALSE(seen.has_result);
  }
}

// The server does not learn the size of the client's section. Its bound is the larger of
// client_min_size and the request frame's size, since the request did fit, but no more than what
// is visible. With a minimum of 128, a request of 300 and 4096 visible, a response of 300 bytes is
// sent and one of 301 is replaced by an error.
TEST(Answer, BoundsTheResultByTheClientsSection) {
  const std::string small_params;               // request frame of 27 + 10 + 1 = 38 bytes
  const std::string big_params(300 - 38, 'p');  // request frame of 300 bytes
  struct bound_case {
    const char* name;
    std::string params;
    std::uint32_t client_min_size;  // as the server assumes it
    std::uint32_t visible;
    std::uint32_t client_size;    // the section size the client made
    std::uint32_t response_size;  // of the reply the handler gives
    bool fits;
  };
  // Each limit is tried at its exact value and one byte past it. In the case with 131072 bytes
  // visible the client made only 65536, so being visible is not enough for the server to use the
  // space.
  const std::vector<bound_case> cases = {
      {"at the minimum size", small_params, 128, 4096, 128, 128, true},
      {"past the minimum size", small_params, 128, 4096, 128, 129, false},
      {"at the default minimum size", small_params, 65536, 65536, 65536, 65536, true},
      {"past the default minimum size", small_params, 65536, 131072, 65536, 65537, false},
      {"at the request's size", big_params, 128, 4096, 300, 300, true},
      {"past the request's size", big_params, 128, 4096, 300, 301, false},
      {"at the visible size", small_params, 1 << 20, 4096, 4096, 4096, true},
      {"past the visible size", small_params, 1 << 20, 4096, 4096, 4097, false},
      {"empty result", small_params, 128, 4096, 128, response_size_with_result(0), true},
  };
  for (const bound_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes section = section_with(request_of(key, "m", c.params), c.visible);
    options opts;
    opts.client_min_size = c.client_min_size;
    // Turns the wanted response size into a result length: a response with an empty result takes
    // 27 + 5 + 4 + 5 = 41 bytes, so one of 128 needs 87 bytes of result.
    const std::string result(c.response_size - response_size_with_result(0), 'r');
    // The same bound for a result that the reply owns and for one it views.
    const struct {
      const char* kind;
      handler h;
    } kinds[] = {
        {"owned", [&](const request&) { return reply_of(3, true, result); }},
        {"viewed",
         [&](const request&) {
           reply out = reply::viewing(view_of(result));
           out.error_code = 3;
           return out;
         }},
    };
    for (const auto& k : kinds) {
      SCOPED_TRACE(k.kind);
      // Answering writes over the request, so each kind of reply needs a fresh copy of it.
      bytes section_copy = section;
      const seen_response seen = round_trip(section_copy, c.client_size, k.h, opts);
      EXPECT_TRUE(seen.accepted);
      if (c.fits) {
        EXPECT_EQ(seen.code, 3u);
        EXPECT_TRUE(seen.has_result);
        EXPECT_EQ(seen.result, result);
      } else {
        // The handler's code 3 is lost along with the result: the client gets the error instead of
        // a shortened result.
        EXPECT_EQ(seen.code, qrpc::server::error_result_too_large);
        EXPECT_FALSE(seen.has_result);
      }
    }
  }
}

// The limit applies to the whole frame, header included: 27 + 5 + 1 + 5 + 1000 = 1038 bytes here.
// A limit of 1038 lets the request through and 1037 refuses it.
TEST(Answer, RefusesARequestPastTheLargestSizeUnread) {
  const std::string params(1000, 'p');
  const auto frame_size = static_cast<std::uint32_t>(request_of(key, "m", params).size());
  struct limit_case {
    const char* name;
    std::uint32_t max_request_size;
    bool read;
  };
  const std::vector<limit_case> cases = {
      {"at the limit", frame_size, true},
      {"one byte past it", frame_size - 1, false},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes section = section_with(request_of(key, "m", params), 4096);
    options opts;
    opts.max_request_size = c.max_request_size;
    int calls = 0;
    // Kept outside round_trip so that its size can be examined afterwards: 1038 - 27 = 1011 bytes
    // after a request that was read, 0 after one that was refused.
    request_buffer buffer;
    const seen_response seen = round_trip(
        section, 4096,
        [&](const request& r) {
          ++calls;
          return reply::viewing(r.params);
        },
        buffer, opts);
    EXPECT_TRUE(seen.accepted);
    EXPECT_EQ(calls, c.read ? 1 : 0);
    EXPECT_EQ(seen.code, c.read ? 0u : qrpc::server::error_bad_request);
    EXPECT_EQ(seen.result, c.read ? params : std::string());
    // A refused body is not copied anywhere.
    EXPECT_EQ(buffer.kept(), c.read ? frame_size - qrpc::frame_header_size : 0u);
  }
}

TEST(Answer, WritesOnlyTheResponseFrame) {
  const std::string params(1000, 'p');
  struct written_case {
    const char* name;
    reply rep;
    std::size_t written;
  };
  // The shortest response is the 27-byte header and one item for the code, 5 + 4 bytes, 36 in all.
  // A result adds its 5-byte item header and its own bytes. All three responses are shorter than
  // the request of 1038 bytes, so part of the request stays behind them.
  const std::vector<written_case> cases = {
      {"too large: the shortest response", reply_of(0, true, std::string(4000, 'r')), 36},
      {"no result", reply_of(0, false), 36},
      {"a result of 10 bytes", reply_of(0, true, std::string(10, 'r')), 36 + 5 + 10},
  };
  for (const written_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes section = section_with(request_of(key, "m", params), 4096);
    const bytes before = section;
    options opts;
    // Brings the bound down to the request's 1038 bytes, so that the reply of 4000 is too large.
    // With a minimum of 4096 its response of 4041 bytes would fit.
    opts.client_min_size = 128;
    EXPECT_TRUE(answer_once(
        section, 4096, [&](const request&) { return c.rep; }, opts));
    // Everything from the end of the response on must be as before, the rest of the old request
    // included. The client's check below, given just the written bytes, shows that the response is
    // complete within them.
    EXPECT_TRUE(std::equal(section.begin() + static_cast<std::ptrdiff_t>(c.written), section.end(),
                           before.begin() + static_cast<std::ptrdiff_t>(c.written)))
        << "bytes past the response changed";
    EXPECT_TRUE(client_reads(section.data(), static_cast<std::uint32_t>(c.written), key).accepted);
  }
}

TEST(Answer, HandlerFailureIsReported) {
  struct failure_case {
    const char* name;
    handler h;
  };
  // An exception must not leave answer, whatever its type, because the client would then get no
  // response. The return type is spelled out since a lambda that only throws would otherwise
  // return void.
  const std::vector<failure_case> cases = {
      {"std exception", [](const request&) -> reply { throw std::runtime_error("boom"); }},
      {"other exception", [](const request&) -> reply { throw 42; }},
      {"no handler", handler()},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes section = section_with(request_of(key, "m", "p"), 4096);
    const seen_response seen = round_trip(section, 4096, c.h);
    EXPECT_TRUE(seen.accepted);
    EXPECT_EQ(seen.code, qrpc::server::error_handler_failed);
    EXPECT_FALSE(seen.has_result);
  }
}

TEST(Answer, WritesNothingWithoutRoomForAnError) {
  struct room_case {
    const char* name;
    std::uint32_t visible;
    bool answered;
  };
  // An error response needs 36 bytes. With 35 visible the header can be read and its magic is
  // right, yet no answer fits, so answer returns false and changes nothing. With 36 the request of
  // 38 bytes is itself cut short, so the answer is error_bad_request and the handler's reply is
  // not used.
  const std::vector<room_case> cases = {
      {"nothing visible", 0, false},
      {"one byte short", 35, false},
      {"just room", 36, true},
  };
  for (const room_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes section = section_with(request_of(key, "m", ""), c.visible);
    const bytes before = section;
    EXPECT_EQ(answer_once(
                  section, c.visible, [](const request&) { return reply_of(0, false); }, options()),
              c.answered);
    if (c.answered) {
      EXPECT_EQ(client_reads(section.data(), c.visible, key).code, qrpc::server::error_bad_request);
    } else {
      EXPECT_EQ(section, before);
    }
  }
}

// The second key differs from the first only in the invoke number, 8 instead of 7, and that must
// be enough for the client to refuse the response.
TEST(Answer, ResponseIsScrambledWithTheInvokeKey) {
  bytes section = section_with(request_of(key, "m", ""), 4096);
  EXPECT_TRUE(answer_once(
      section, 4096, [](const request&) { return reply_of(0, true, "r"); }, options()));
  EXPECT_TRUE(client_reads(section.data(), 4096, key).accepted);
  EXPECT_FALSE(client_reads(section.data(), 4096, qrpc::invoke_key(4242, 8)).accepted);
}

// What a handler saw of its request.
struct seen_request {
  // A copy, because the view ends with the invoke. Once the handler has returned, the body address
  // below is good for comparison only, not for reading.
  std::string params;
  // Where its body starts: at the method item's header.
  const unsigned char* body = nullptr;
  // Whether every byte that the buffer keeps past the params is zero; asked
  // only of a request that the buffer holds. The test reads the buffer's
  // memory past the params' view, within what the buffer allocated (the
  // body, which ends with the params, starts at its first byte).
  bool zeros_past = false;
};

// Returns a handler that records what it saw into seen, reading past the
// params up to buffer.kept() when in_buffer, and echoes the params by view.
handler recording(const request_buffer& buffer, bool in_buffer, seen_request& seen) {
  // The handler refers to buffer and seen instead of copying them, so both must outlive it.
  return [&buffer, in_buffer, &seen](const request& r) {
    seen.params.assign(r.params.begin(), r.params.end());
    // The method's bytes follow their 5-byte item header, which is the first thing in the body, so
    // stepping back over it gives the body's start.
    seen.body = reinterpret_cast<const unsigned char*>(r.method.data()) - qrpc::tlv_header_size;
    // When the body lies in memory of its own, buffer.kept() says nothing about that memory, and a
    // scan up to it could leave the allocation.
    if (in_buffer) {
      seen.zeros_past = std::all_of(r.params.end(), seen.body + buffer.kept(),
                                    [](unsigned char b) { return b == 0; });
    }
    return reply::viewing(r.params);
  };
}

// Each sequence runs its requests through one buffer. The buffer grows to the largest body so far
// and shrinks to the current one only when that is less than an eighth of what is kept and the
// buffer is above shrink_floor. A body past max_kept_size gets memory of its own and leaves the
// buffer as it is.
TEST(RequestBuffer, KeepsTheLargestBodyWithinItsBoundsAndZerosWhatIsLeft) {
  constexpr std::uint32_t big = std::uint32_t{4} << 20;
  constexpr std::uint32_t floor = request_buffer::shrink_floor;
  constexpr std::uint32_t bound = request_buffer::max_kept_size;
  struct step {
    std::uint32_t body;  // the request's body size
    bool in_buffer;      // whether the buffer holds it, or memory of its own
    std::size_t kept;    // what the buffer keeps afterwards
  };
  struct sequence_case {
    const char* name;
    std::vector<step> steps;
  };
  // With 4194304 bytes kept, an eighth is 524288: a body of that size leaves the buffer alone,
  // while one of 524287 shrinks it to 524287. A buffer at the floor stays there even for a body of
  // 100.
  const std::vector<sequence_case> cases = {
      {"smaller bodies after a larger one",
       {{5000, true, 5000}, {100, true, 5000}, {3000, true, 5000}, {12, true, 5000}}},
      {"a larger body after a smaller one", {{100, true, 100}, {5000, true, 5000}}},
      {"far below what is kept, above the floor",
       {{big, true, big}, {big / 8 - 1, true, big / 8 - 1}}},
      {"not far below what is kept", {{big, true, big}, {big / 8, true, big}}},
      {"far below what is kept, at the floor", {{floor, true, floor}, {100, true, floor}}},
      {"at the bound", {{bound, true, bound}, {bound / 8, true, bound}}},
      {"past the bound", {{5000, true, 5000}, {bound + 1, false, 5000}, {100, true, 5000}}},
  };
  for (const sequence_case& c : cases) {
    SCOPED_TRACE(c.name);
    request_buffer buffer;
    // The address of the last body that lay in the buffer, against which a body with memory of its
    // own is compared.
    const unsigned char* kept_at = nullptr;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const step& st = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      // A body with empty params already takes 5 + 1 + 5 = 11 bytes, so a body of 5000 needs 4989
      // bytes of params. The condition keeps the unsigned subtraction from wrapping. Each step has
      // its own letter, so bytes left by an earlier step can be told from the current ones.
      const std::string params(body_of_params(0) > st.body ? 0 : st.body - body_of_params(0),
                               static_cast<char>('a' + i));
      const byte_vector frame = request_of(key, "m", params);
      // Room for the echo, whose response is 3 bytes longer than the request,
      // in a client's section that its minimum size made longer.
      bytes section = section_with(frame, static_cast<std::uint32_t>(frame.size() + 16));
      options opts;
      // For the large bodies the bound would otherwise be the request's own size, and the echo, 3
      // bytes longer, would be refused.
      opts.client_min_size = static_cast<std::uint32_t>(section.size());
      seen_request seen;
      const seen_response answered =
          round_trip(section, static_cast<std::uint32_t>(section.size()),
                     recording(buffer, st.in_buffer, seen), buffer, opts);
      EXPECT_EQ(answered.code, 0u);
      // Compared inside EXPECT_TRUE, so that a failure does not print megabytes of params.
      EXPECT_TRUE(answered.result == params) << "the echo differs";
      EXPECT_TRUE(seen.params == params) << "the handler's params differ";
      EXPECT_EQ(buffer.kept(), st.kept);
      if (st.in_buffer) {
        EXPECT_TRUE(seen.zeros_past) << "bytes of an earlier request past this one";
        kept_at = seen.body;
      } else {
        EXPECT_NE(seen.body, kept_at) << "a body past the bound was read into the buffer";
      }
    }
  }
}

// The buffer belongs to the outer invoke until its reply has been written. Reading the nested
// request into it would replace params that the outer handler still uses and then returns by view.
TEST(RequestBuffer, ANestedInvokeGetsMemoryOfItsOwn) {
  request_buffer buffer;
  const std::string outer_params(3000, 'o');
  const std::string inner_params(5000, 'i');
  bytes inner_section = section_with(request_of(key, "m", inner_params), 65536);
  seen_request outer_seen;
  seen_request inner_seen;
  seen_response inner_answer;
  std::string outer_after;
  // Told that its request is not in the buffer, so that it does not scan the outer request's
  // memory for zeros.
  const handler inner = recording(buffer, false, inner_seen);
  const handler outer = [&](const request& r) {
    outer_seen.body =
        reinterpret_cast<const unsigned char*>(r.method.data()) - qrpc::tlv_header_size;
    // A handler that pumps messages and so answers another invoke of the
    // same server, with the same buffer.
    inner_answer = round_trip(inner_section, 65536, inner, buffer);
    // Read only after the nested invoke has finished, when any damage it did to the outer params
    // would show.
    outer_after.assign(r.params.begin(), r.params.end());
    return reply::viewing(r.params);
  };
  bytes outer_section = section_with(request_of(key, "m", outer_params), 65536);
  const seen_response outer_answer = round_trip(outer_section, 65536, outer, buffer);
  EXPECT_EQ(inner_answer.result, inner_params);
  EXPECT_TRUE(inner_seen.params == inner_params);
  EXPECT_NE(inner_seen.body, outer_seen.body);
  EXPECT_TRUE(outer_after == outer_params) << "the nested invoke changed the outer request";
  EXPECT_TRUE(outer_answer.result == outer_params);
  // 3000 + 11 = 3011 bytes: the larger nested body of 5011 did not make the buffer grow.
  EXPECT_EQ(buffer.kept(), body_of_params(3000));
}

TEST(RequestBuffer, ReleaseGivesEverythingBackUnlessAnInvokeUsesIt) {
  request_buffer buffer;
  const std::string params(1000, 'p');
  std::size_t kept_after_release_inside = 0;
  std::string params_after_release_inside;
  bytes section = section_with(request_of(key, "m", params), 65536);
  const seen_response seen = round_trip(
      section, 65536,
      [&](const request& r) {
        // Has no effect here, because the request being handled lies in the buffer and its params
        // are still to be sent.
        buffer.release();
        kept_after_release_inside = buffer.kept();
        params_after_release_inside.assign(r.params.begin(), r.params.end());
        return reply::viewing(r.params);
      },
      buffer);
  EXPECT_EQ(kept_after_release_inside, body_of_params(1000));
  EXPECT_TRUE(params_after_release_inside == params);
  EXPECT_TRUE(seen.result == params);
  // The release asked for during the invoke is not made up for when the invoke ends: the 1011
  // bytes stay until release is called again with the buffer idle.
  EXPECT_EQ(buffer.kept(), body_of_params(1000));
  buffer.release();
  EXPECT_EQ(buffer.kept(), 0u);
}

// MinGW's win32 thread model, which the Windows builds use, has no
// std::thread; the host build shows it for every target's code.
#ifndef _WIN32
TEST(RequestBuffer, AnInvokeOnAnotherThreadGetsMemoryOfItsOwn) {
  request_buffer buffer;
  const std::string first_params(3000, 'f');
  const std::string second_params(5000, 's');
  // The two promises fix the order: the first invoke is inside its handler before the second
  // starts, and it goes on only once the second has been answered.
  std::promise<void> first_in;
  std::promise<void> second_done;
  std::future<void> first_in_seen = first_in.get_future();
  std::future<void> second_done_seen = second_done.get_future();
  seen_request first_seen;
  std::string first_after;
  seen_response first_answer;
  // The lambda uses the test's locals by reference, which holds because the thread is joined
  // before they go away.
  std::thread first([&] {
    bytes section = section_with(request_of(key, "m", first_params), 65536);
    first_answer = round_trip(
        section, 65536,
        [&](const request& r) {
          first_seen.body =
              reinterpret_cast<const unsigned char*>(r.method.data()) - qrpc::tlv_header_size;
          // Holds the buffer until the other thread's invoke is done.
          first_in.set_value();
          // Should the second invoke wait for the buffer instead of taking other memory, neither
          // thread could go on and the test would hang here.
          second_done_seen.wait();
          first_after.assign(r.params.begin(), r.params.end());
          return reply::viewing(r.params);
        },
        buffer);
  });
  // Makes sure that the first invoke holds the buffer; without this wait the second could get
  // there first and take it.
  first_in_seen.wait();
  seen_request second_seen;
  bytes section = section_with(request_of(key, "m", second_params), 65536);
  const seen_response second_answer =
      round_trip(section, 65536, recording(buffer, false, second_seen), buffer);
  // Has to come before the join, since the first handler waits for it.
  second_done.set_value();
  // The first thread writes first_answer, first_seen and first_after, so they are read only after
  // it has ended.
  first.join();
  EXPECT_TRUE(second_seen.params == second_params);
  EXPECT_TRUE(second_answer.result == second_params);
  EXPECT_NE(second_seen.body, first_seen.body);
  EXPECT_TRUE(first_after == first_params) << "the other thread's invoke changed this request";
  EXPECT_TRUE(first_answer.result == first_params);
  EXPECT_EQ(buffer.kept(), body_of_params(3000));
}
#endif

TEST(RequestLease, HoldsTheBufferForOneInvokeAtATime) {
  request_buffer buffer;
  {
    // The lease made first takes the buffer; one made while it is held gets none and does not wait
    // for it.
    qrpc::server::detail::request_lease first(buffer);
    qrpc::server::detail::request_lease second(buffer);
    EXPECT_TRUE(first.holds_buffer());
    EXPECT_FALSE(second.holds_buffer());
    unsigned char* const kept = first.room_for(100);
    unsigned char* const own = second.room_for(100);
    EXPECT_NE(kept, own);
    // Only the holder's 100 bytes count as kept; the other lease's memory is not the buffer's.
    EXPECT_EQ(buffer.kept(), 100u);
  }
  // Both earlier leases have ended with their block, so the buffer is free to be taken again.
  qrpc::server::detail::request_lease again(buffer);
  EXPECT_TRUE(again.holds_buffer());
}

TEST(Dispatch, CallsTheMethodsHandlerOrReportsAnUnknownMethod) {
  const qrpc::server::method_table methods = {
      {"echo",
       [](const request& r) {
         return reply_of(0, true, std::string(r.params.begin(), r.params.end()));
       }},
      {"fail", [](const request&) { return reply_of(17, false); }},
  };
  struct dispatch_case {
    std::string method;
    reply expected;
  };
  // Names must match byte for byte: a capital letter, a trailing space or a trailing zero byte
  // each make a method unknown. The last name is given its length of 5, or the zero would be lost.
  const std::vector<dispatch_case> cases = {
      {"echo", reply_of(0, true, "params")},
      {"fail", reply_of(17, false)},
      {"Echo", reply_of(qrpc::server::error_unknown_method, false)},
      {"echo ", reply_of(qrpc::server::error_unknown_method, false)},
      {std::string("echo\0", 5), reply_of(qrpc::server::error_unknown_method, false)},
  };
  for (const dispatch_case& c : cases) {
    SCOPED_TRACE(c.method);
    // The request only views this string, so it has to live until dispatch has returned.
    const std::string params = "params";
    request r;
    r.method = c.method;
    r.params = view_of(params);
    const reply got = qrpc::server::dispatch(methods, r);
    EXPECT_EQ(got.error_code, c.expected.error_code);
    EXPECT_EQ(got.has_result, c.expected.has_result);
    EXPECT_EQ(got.result, c.expected.result);
  }
}

// An unknown method is an ordinary reply from the handler's side, so it takes the same path
// through answer as any other and reaches the client with its own code, not as a failed handler.
TEST(Dispatch, UnknownMethodReachesTheClient) {
  const qrpc::server::method_table methods = {
      {"known", [](const request&) { return reply_of(0, true, "x"); }}};
  bytes section = section_with(request_of(key, "unknown", ""), 4096);
  const seen_response seen = round_trip(
      section, 4096, [&](const request& r) { return qrpc::server::dispatch(methods, r); });
  EXPECT_TRUE(seen.accepted);
  EXPECT_EQ(seen.code, qrpc::server::error_unknown_method);
  EXPECT_FALSE(seen.has_result);
}

}  // namespace
