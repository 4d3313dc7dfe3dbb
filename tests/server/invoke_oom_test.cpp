// handle_invoke under memory exhaustion at each of its allocations, one at a
// time. A program of its own because it replaces the global operator new;
// leaks are caught by LeakSanitizer when the host build's program exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "protocol/naming.h"
#include "qrpc_server.h"
#include "server/frames.h"
#include "standin.h"
#include "support/failing_alloc.h"
#include "win32/owners.h"

namespace {

using qrpc::byte_vector;
using qrpc::server::reply;
using qrpc::server::request;

constexpr DWORD client_pid = 4242;
constexpr DWORD server_pid = 777;

TEST(HandleInvoke, OutOfMemoryAnswersHandlerFailedOrLeavesTheRequest) {
  standin::reset();
  const qrpc::invoke_key_bytes key = qrpc::invoke_key(client_pid, 1);
  const byte_vector frame = qrpc_server_test::request_of(key, "echo", std::string(300, 'p'));
  const std::u16string name = qrpc::section_name(client_pid, server_pid, 1);
  const qrpc::unique_handle section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                                       PAGE_READWRITE, 0, 4096,
                                                       reinterpret_cast<LPCWSTR>(name.c_str())));
  ASSERT_TRUE(section);
  const standin::byte_span bytes = standin::section_bytes(name);

  int answered_failed = 0;
  int left_alone = 0;
  const long allocations = qrpc_test::for_each_allocation_failure([&] {
    std::copy(frame.begin(), frame.end(), bytes.data);
    standin::set_current_process_id(server_pid);
    bool threw = false;
    const bool answered = qrpc::server::handle_invoke(client_pid, 1, [&](const request& r) {
      reply out;
      out.has_result = true;
      try {
        out.result = r.params;
      } catch (const std::bad_alloc&) {
        threw = true;
        throw;
      }
      return out;
    });
    standin::set_current_process_id(client_pid);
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
  // The section name, the request's one private copy and the handler's result.
  EXPECT_EQ(allocations, 3);
  EXPECT_GT(answered_failed, 0);
  EXPECT_GT(left_alone, 0);
  standin::reset();
}

}  // namespace
