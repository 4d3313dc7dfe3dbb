// The C functions of qrpc_server_c.h under memory exhaustion at each of their
// allocations, one at a time: each allocating call returns
// QRPC_SERVER_E_NO_MEMORY and changes nothing, and an invoke is answered
// QRPC_SERVER_HANDLER_FAILED or the handler's own code. A program of its own
// because it replaces the global operator new and wraps malloc; leaks are
// caught by LeakSanitizer when the host build's program exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "protocol/naming.h"
#include "qrpc_server_c.h"
#include "server/frames.h"
#include "server/standin_section.h"
#include "server_c.h"
#include "server_c/copy_or_one.h"
#include "standin.h"
#include "support/failing_alloc.h"
#include "win32/owners.h"

namespace {

using qrpc_server_c_test::copy_or_one;

constexpr DWORD client_pid = 4242;
constexpr DWORD server_pid = 777;
// Longer than a string keeps without allocating.
const char long_name[] = "a method name longer than a short string";

void QRPC_SERVER_CALL nothing(void*, const char*, unsigned int, const unsigned char*, unsigned int,
                              qrpc_server_reply*) {}

// A handle value that no call writes.
template <typename T>
T* sentinel() {
  return reinterpret_cast<T*>(std::uintptr_t{0x5A5A5A50});
}

TEST(CFunctionsOutOfMemory, ReturnNoMemoryAndChangeNothing) {
  // An empty table, and one whose room its four methods fill.
  qrpc_server_methods* empty = nullptr;
  ASSERT_EQ(qrpc_server_methods_new(&empty), QRPC_SERVER_OK);
  qrpc_server_methods* full = nullptr;
  ASSERT_EQ(qrpc_server_methods_new(&full), QRPC_SERVER_OK);
  for (const char* name : {"first", "second", "third", "fourth"}) {
    ASSERT_EQ(qrpc_server_methods_add(full, name, 5, nothing, nullptr), QRPC_SERVER_OK);
  }
  // Adds the long name to table, which had before methods; the method with its
  // name, then the table's room for it.
  const auto add_to = [](qrpc_server_methods* table) {
    return [table] {
      return qrpc_server_methods_add(table, long_name, sizeof long_name - 1, nothing, nullptr);
    };
  };
  const auto left = [](qrpc_server_methods* table, std::size_t before) {
    return [table, before](bool failed) {
      EXPECT_EQ(table->table.size(), failed ? before : before + 1);
    };
  };
  const struct {
    const char* name;
    std::function<int()> call;
    // Frees what a call that succeeded made, and checks what one that failed left.
    std::function<void(bool failed)> after;
    long allocations;
  } cases[] = {
      {"a method table",
       [] {
         qrpc_server_methods* made = sentinel<qrpc_server_methods>();
         const int code = qrpc_server_methods_new(&made);
         if (code == QRPC_SERVER_OK) qrpc_server_methods_free(made);
         if (code != QRPC_SERVER_OK) EXPECT_EQ(made, sentinel<qrpc_server_methods>());
         return code;
       },
       [](bool) {}, 1},
      {"a request buffer",
       [] {
         qrpc_server_buffer* made = sentinel<qrpc_server_buffer>();
         const int code = qrpc_server_buffer_new(&made);
         if (code == QRPC_SERVER_OK) qrpc_server_buffer_free(made);
         if (code != QRPC_SERVER_OK) EXPECT_EQ(made, sentinel<qrpc_server_buffer>());
         return code;
       },
       [](bool) {}, 1},
      {"a table's first method", add_to(empty), left(empty, 0), 2},
      {"a method past the table's room", add_to(full), left(full, 4), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long allocations = qrpc_test::for_each_allocation_failure([&] {
      const int code = c.call();
      qrpc_test::fail_allocation(0);
      const bool failed = code == QRPC_SERVER_E_NO_MEMORY;
      EXPECT_TRUE(failed || code == QRPC_SERVER_OK) << code;
      c.after(failed);
      return failed;
    });
    EXPECT_EQ(allocations, c.allocations);
  }
  qrpc_server_methods_free(empty);
  qrpc_server_methods_free(full);
}

TEST(HandleInvokeOutOfMemory, AnswersHandlerFailedOrLeavesTheRequest) {
  standin::reset();
  const std::string params(300, 'p');
  const qrpc::invoke_key_bytes key = qrpc::invoke_key(client_pid, 1);
  const qrpc::byte_vector frame = qrpc_server_test::request_of(key, "echo", params);
  const qrpc_server_test::client_section section =
      qrpc_server_test::make_client_section(client_pid, server_pid);
  ASSERT_TRUE(section.handle);
  const standin::byte_span bytes = section.bytes;
  const struct {
    const char* name;
    bool buffer;
    // The request's copy, the result's copy.
    long allocations;
  } cases[] = {
      {"memory of its own", false, 2},
      {"a new buffer", true, 2},
  };
  qrpc_server_buffer* buffer = nullptr;
  ASSERT_EQ(qrpc_server_buffer_new(&buffer), QRPC_SERVER_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int left_alone = 0;
    int answered_failed = 0;
    int copies_failed = 0;
    const long allocations = qrpc_test::for_each_allocation_failure([&] {
      std::copy(frame.begin(), frame.end(), bytes.data);
      standin::set_current_process_id(server_pid);
      const int answered = qrpc_server_handle_invoke(client_pid, 1, copy_or_one, &copies_failed,
                                                     nullptr, c.buffer ? buffer : nullptr);
      // Each round finds the buffer empty.
      qrpc_server_buffer_release(buffer);
      standin::set_current_process_id(client_pid);
      qrpc_test::fail_allocation(0);
      const qrpc_server_test::seen_response seen =
          qrpc_server_test::client_reads(bytes.data, 4096, key);
      if (answered == QRPC_SERVER_E_NOT_ANSWERED) {
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bytes.data));
        ++left_alone;
        return true;
      }
      EXPECT_EQ(answered, QRPC_SERVER_OK);
      EXPECT_TRUE(seen.accepted);
      if (seen.code == QRPC_SERVER_HANDLER_FAILED || seen.code == 1) {
        EXPECT_FALSE(seen.has_result);
        ++answered_failed;
        return true;
      }
      EXPECT_EQ(seen.code, 0u);
      EXPECT_EQ(seen.result, params);
      return false;
    });
    EXPECT_EQ(allocations, c.allocations);
    // No allocation comes before the request is read.
    EXPECT_EQ(left_alone, 0);
    EXPECT_EQ(answered_failed, c.allocations);
    // The last allocation is the handler's copy, whose failure it saw.
    EXPECT_EQ(copies_failed, 1);
  }
  qrpc_server_buffer_free(buffer);
  standin::reset();
}

// What the handler of the reply test sets before the copy that fails.
struct set_before {
  bool view;
  int refused_with = 0;
};

const unsigned char kept_bytes[] = {'k', 'e', 'p', 't'};

// Sets "kept", copied or viewed, then tries a copy of the params with the
// next allocation failing, and records what that returned.
void QRPC_SERVER_CALL set_then_fail(void* user, const char*, unsigned int,
                                    const unsigned char* params, unsigned int params_size,
                                    qrpc_server_reply* reply) {
  auto* const c = static_cast<set_before*>(user);
  if (c->view) {
    qrpc_server_reply_view_result(reply, kept_bytes, sizeof kept_bytes);
  } else {
    qrpc_server_reply_set_result(reply, kept_bytes, sizeof kept_bytes);
  }
  qrpc_test::fail_allocation(1);
  c->refused_with = qrpc_server_reply_set_result(reply, params, params_size);
  qrpc_test::fail_allocation(0);
}

// The client's section of the tests below, with a request in it.
class invoke_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    section_ = qrpc_server_test::make_client_section(client_pid, server_pid);
    ASSERT_TRUE(section_.handle);
  }
  void TearDown() override { standin::reset(); }

  // Writes the request of params into the section and answers it with
  // handler, user and buffer, as the server; returns the call's code and
  // counts the allocations that it made into allocations.
  int invoke(const std::string& params, qrpc_server_handler handler, void* user,
             qrpc_server_buffer* buffer, long& allocations) {
    const qrpc::byte_vector frame = qrpc_server_test::request_of(key_, "m", params);
    std::copy(frame.begin(), frame.end(), section_.bytes.data);
    standin::set_current_process_id(server_pid);
    qrpc_test::reset_allocation_count();
    const int code = qrpc_server_handle_invoke(client_pid, 1, handler, user, nullptr, buffer);
    allocations = qrpc_test::allocation_count();
    standin::set_current_process_id(client_pid);
    return code;
  }

  // Returns what the client reads of the response.
  qrpc_server_test::seen_response response() const {
    return qrpc_server_test::client_reads(section_.bytes.data, 4096, key_);
  }

 private:
  const qrpc::invoke_key_bytes key_ = qrpc::invoke_key(client_pid, 1);
  qrpc_server_test::client_section section_;
};

using ReplyOutOfMemory = invoke_fixture;

// A copy that memory does not hold leaves the result set before, copied or
// viewed, and the client gets that.
TEST_F(ReplyOutOfMemory, KeepsTheResultSetBefore) {
  for (const bool view : {false, true}) {
    SCOPED_TRACE(view ? "viewed before" : "copied before");
    set_before c{view};
    long allocations = 0;
    EXPECT_EQ(invoke("a result that is not sent", set_then_fail, &c, nullptr, allocations),
              QRPC_SERVER_OK);
    EXPECT_EQ(c.refused_with, QRPC_SERVER_E_NO_MEMORY);
    const qrpc_server_test::seen_response seen = response();
    EXPECT_EQ(seen.code, 0u);
    EXPECT_TRUE(seen.has_result);
    EXPECT_EQ(seen.result, "kept");
  }
}

using KeptRequests = invoke_fixture;

// The buffer given keeps the request's copy: a second invoke no larger than
// the first takes no memory for it, and one after a release takes it again.
TEST_F(KeptRequests, StayInTheBufferGivenUntilItIsReleased) {
  qrpc_server_buffer* buffer = nullptr;
  ASSERT_EQ(qrpc_server_buffer_new(&buffer), QRPC_SERVER_OK);
  const std::string params(300, 'p');
  long first = 0;
  long smaller = 0;
  long released = 0;
  ASSERT_EQ(invoke(params, nothing, nullptr, buffer, first), QRPC_SERVER_OK);
  ASSERT_EQ(invoke(params.substr(1), nothing, nullptr, buffer, smaller), QRPC_SERVER_OK);
  ASSERT_EQ(qrpc_server_buffer_release(buffer), QRPC_SERVER_OK);
  ASSERT_EQ(invoke(params, nothing, nullptr, buffer, released), QRPC_SERVER_OK);
  // The request's copy alone: the section's name takes no memory.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(smaller, 0);
  EXPECT_EQ(released, first);
  qrpc_server_buffer_free(buffer);
}

}  // namespace
