// handle_invoke under memory exhaustion at each of its allocations, one at a
// time, with and without a request buffer. A program of its own because it
// replaces the global operator new and wraps malloc; leaks are caught by
// LeakSanitizer when the host build's program exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "protocol/naming.h"
#include "qrpc_server.h"
#include "server/frames.h"
#include "server/standin_section.h"
#include "standin.h"
#include "support/failing_alloc.h"
#include "win32/owners.h"

namespace {

using qrpc::byte_vector;
using qrpc::server::reply;
using qrpc::server::request;

constexpr DWORD client_pid = 4242;
constexpr DWORD server_pid = 777;

// How one case serves the invoke: with a request buffer or without, and
// with a copied or a viewed echo.
enum class serving { own_memory_copied_echo, new_buffer_viewed_echo, kept_buffer_viewed_echo };

TEST(HandleInvoke, OutOfMemoryAnswersHandlerFailedOrLeavesTheRequest) {
  const struct {
    const char* name;
    serving how;
    // The allocations of one invoke, in order.
    long allocations;
  } cases[] = {
      // The request's one private copy and the handler's result.
      {"memory of its own, copied echo", serving::own_memory_copied_echo, 2},
      // The buffer's room.
      {"a new buffer, viewed echo", serving::new_buffer_viewed_echo, 1},
      // None: the buffer already has room for the request, and the section's
      // name takes no memory.
      {"a buffer with room, viewed echo", serving::kept_buffer_viewed_echo, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset();
    const qrpc::invoke_key_bytes key = qrpc::invoke_key(client_pid, 1);
    const byte_vector frame = qrpc_server_test::request_of(key, "echo", std::string(300, 'p'));
    const qrpc_server_test::client_section section =
        qrpc_server_test::make_client_section(client_pid, server_pid);
    ASSERT_TRUE(section.handle);
    const standin::byte_span bytes = section.bytes;
    bool threw = false;
    const qrpc::server::handler copied = [&](const request& r) {
      reply out;
      out.has_result = true;
      try {
        out.result = r.params;
      } catch (const std::bad_alloc&) {
        threw = true;
        throw;
      }
      return out;
    };
    const qrpc::server::handler viewed = [](const request& r) { return reply::viewing(r.params); };
    // The kept case's buffer, given room by one invoke before the counted ones.
    qrpc::server::request_buffer kept;
    // Serves the request in the section as the case says.
    const auto serve = [&] {
      threw = false;
      std::copy(frame.begin(), frame.end(), bytes.data);
      standin::set_current_process_id(server_pid);
      bool answered = false;
      if (c.how == serving::own_memory_copied_echo) {
        answered = qrpc::server::handle_invoke(client_pid, 1, copied);
      } else if (c.how == serving::new_buffer_viewed_echo) {
        qrpc::server::request_buffer fresh;
        answered = qrpc::server::handle_invoke(client_pid, 1, viewed, fresh);
      } else {
        answered = qrpc::server::handle_invoke(client_pid, 1, viewed, kept);
      }
      standin::set_current_process_id(client_pid);
      return answered;
    };
    if (c.how == serving::kept_buffer_viewed_echo) ASSERT_TRUE(serve());

    int answered_failed = 0;
    int left_alone = 0;
    const long allocations = qrpc_test::for_each_allocation_failure([&] {
      const bool answered = serve();
      qrpc_test::fail_allocation(0);

      const qrpc_server_test::seen_response seen =
          qrpc_server_test::client_reads(bytes.data, 4096, key);
      EXPECT_EQ(standin::open_handle_count(), 1u);
      EXPECT_EQ(standin::mapped_view_count(), 0u);
      if (!answered) {
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bytes.data));
        ++left_alone;
        return true;
      }
      EXPECT_TRUE(seen.accepted);
      if (seen.code == qrpc::server::error_handler_failed) {
        EXPECT_FALSE(seen.has_result);
        ++answered_failed;
        return true;
      }
      EXPECT_FALSE(threw);
      EXPECT_EQ(seen.code, 0u);
      EXPECT_EQ(seen.result, std::string(300, 'p'));
      return false;
    });
    EXPECT_EQ(allocations, c.allocations);
    // No allocation comes before the request is read.
    EXPECT_EQ(left_alone, 0);
    EXPECT_EQ(answered_failed, c.allocations);
    standin::reset();
  }
}

}  // namespace
