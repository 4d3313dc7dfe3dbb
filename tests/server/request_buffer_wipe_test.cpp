// request_buffer's frees, seen from the global operator delete: every block
// that holds a request body, what the buffer keeps and an invoke's own memory
// alike, holds only zeros when it is freed. A program of its own because it
// replaces the global operator delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answer.h"
#include "protocol/naming.h"
#include "qrpc_server.h"
#include "request_lease.h"
#include "server/frames.h"
#include "support/failing_alloc.h"

namespace {

using qrpc::server::reply;
using qrpc::server::request;
using qrpc::server::request_buffer;
using qrpc_server_test::body_of_params;

const qrpc::invoke_key_bytes key = qrpc::invoke_key(4242, 7);

// The block that the inspector watches, and what it saw of it when freed.
const unsigned char* watched = nullptr;
std::size_t watched_size = 0;
bool watched_freed = false;
bool watched_zero = false;

// Looks at block, if it is the watched one, as it is being freed.
void inspect(const void* block) {
  if (block != watched) return;
  watched_freed = true;
  watched_zero =
      std::all_of(watched, watched + watched_size, [](unsigned char b) { return b == 0; });
}

// Answers a request of method "m" and params_size bytes of fill through
// buffer; when watch, the block that its body was read into becomes the
// watched one, from inside the handler, while it lives.
void serve(request_buffer& buffer, std::uint32_t params_size, char fill, bool watch) {
  const qrpc::byte_vector frame =
      qrpc_server_test::request_of(key, "m", std::string(params_size, fill));
  // Room for the echo, 3 bytes longer than the request.
  std::vector<unsigned char> section(frame.begin(), frame.end());
  section.resize(frame.size() + 16);
  qrpc::server::options opts;
  opts.client_min_size = static_cast<std::uint32_t>(section.size());
  EXPECT_TRUE(qrpc::server::detail::answer(
      section.data(), static_cast<std::uint32_t>(section.size()), key,
      [watch](const request& r) {
        // The body starts at the block's first byte, with the method item.
        if (watch) {
          watched = reinterpret_cast<const unsigned char*>(r.method.data()) - qrpc::tlv_header_size;
        }
        return reply::viewing(r.params);
      },
      buffer, opts));
}

TEST(RequestBuffer, ZerosEachBlockThatItFrees) {
  constexpr std::uint32_t small = 100;
  // Above the floor, so that a body under an eighth of it makes it shrink.
  constexpr std::uint32_t big = request_buffer::shrink_floor + 1;
  using buffer_owner = std::unique_ptr<request_buffer>;
  struct free_case {
    const char* name;
    std::uint32_t params;  // of the request whose block is watched
    // Whether another invoke holds the buffer, so that the request's body
    // goes into memory of its invoke's own, freed as that invoke ends.
    bool in_use;
    // Frees the watched block that the buffer keeps.
    std::function<void(buffer_owner&)> free;
  };
  const std::vector<free_case> cases = {
      {"release()", small, false, [](buffer_owner& b) { b->release(); }},
      {"the destructor", small, false, [](buffer_owner& b) { b.reset(); }},
      {"a larger body", small, false, [](buffer_owner& b) { serve(*b, 5000, 'l', false); }},
      {"a far smaller body", big, false, [](buffer_owner& b) { serve(*b, 10, 's', false); }},
      {"the end of an invoke that found the buffer in use", small, true, [](buffer_owner&) {}},
  };
  for (const free_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = std::make_unique<request_buffer>();
    watched = nullptr;
    watched_size = body_of_params(c.params);
    watched_freed = false;
    watched_zero = false;
    qrpc_test::inspect_frees(&inspect);
    {
      std::optional<qrpc::server::detail::request_lease> holder;
      if (c.in_use) holder.emplace(*buffer);
      serve(*buffer, c.params, 'p', true);
    }
    EXPECT_NE(watched, nullptr);
    EXPECT_EQ(watched_freed, c.in_use) << "freed at the wrong moment";
    c.free(buffer);
    qrpc_test::inspect_frees(nullptr);
    watched = nullptr;
    EXPECT_TRUE(watched_freed) << "the block was not freed";
    EXPECT_TRUE(watched_zero) << "the block held request bytes when it was freed";
  }
}

}  // namespace
