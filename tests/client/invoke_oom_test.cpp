// qiv_rpc_invoke when memory runs out: each allocation of an invoke fails in
// a run of its own, and each such run returns null with nothing left behind.
// Its own program: it replaces the global operator new.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/fake_server.h"
#include "qrpc_client.h"
#include "standin.h"
#include "support/failing_alloc.h"

namespace {

using qrpc::byte_vector;
using qrpc::tlv_tag_error_code;
using qrpc::tlv_tag_result;
using qrpc_test::be32;
using qrpc_test::response_frame;
using qrpc_test::stream_of;

constexpr DWORD client_pid = 1234;
constexpr DWORD server_pid = 5678;
constexpr unsigned int invoke_number = 99;

// Returns whether the client mapped a response view of frame_length bytes
// (27 for the header alone) in log from index from on.
bool mapped_response_view(const std::vector<standin::call>& log, std::size_t from,
                          std::uint64_t frame_length) {
  for (std::size_t i = from; i < log.size(); ++i) {
    const standin::call& c = log[i];
    if (c.process == client_pid && c.function == "MapViewOfFile" && c.result != 0 &&
        c.args[1] == FILE_MAP_READ && c.args[4] == frame_length) {
      return true;
    }
  }
  return false;
}

class InvokeOom : public ::testing::Test {
 protected:
  // Starts over with a fresh stand-in holding only the server's window.
  void restart() {
    standin::reset();
    standin::set_current_process_id(client_pid);
    // The server writes a frame made beforehand and allocates nothing, so
    // that every allocation that fails is the client's.
    window_ = standin::add_window(server_pid, [this](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      const standin::byte_span section = standin::section_bytes(name_);
      if (section.data != nullptr && !frame_.empty()) {
        std::memcpy(section.data, frame_.data(), frame_.size());
      }
      return 0;
    });
  }

  const std::u16string name_ = qrpc::section_name(client_pid, server_pid, invoke_number);
  const qrpc::invoke_key_bytes key_ = qrpc::invoke_key(client_pid, invoke_number);
  HWND window_ = nullptr;
  byte_vector frame_;
};

TEST_F(InvokeOom, EveryAllocationFailureGivesNullAndLeavesNothing) {
  struct row {
    const char* label;
    bool window;
    unsigned int timeout;
    std::function<byte_vector(const qrpc::invoke_key_bytes&)> frame;
    bool section_exists;
    unsigned int invoke_error_code;
    std::string message;
  };
  const auto answer = [](const qrpc::invoke_key_bytes& key) {
    return response_frame(key, stream_of({{tlv_tag_error_code, be32(0)}, {tlv_tag_result, "r"}}));
  };
  const row rows[] = {
      {"answer without timeout", true, 0, answer, false, 0, ""},
      {"answer within a timeout", true, 1000, answer, false, 0, ""},
      {"answer refused", true, 0,
       [&](const qrpc::invoke_key_bytes& key) {
         byte_vector frame = answer(key);
         frame.back() ^= 1;
         return frame;
       },
       false, 1, "MD5 check fail."},
      {"section exists", true, 0, answer, true, 4, "CreateFileMapping fail. error(183)"},
      {"no window", false, 0, answer, false, 1, "Invalid window handle."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    restart();
    frame_ = r.frame(key_);
    if (r.section_exists) standin::create_section(name_, 100);
    const std::size_t sections = r.section_exists ? 1 : 0;
    void* context = qiv_rpc_alloc_context();
    if (context == nullptr) {
      ADD_FAILURE() << "no context";
      continue;
    }
    // An answer that is read: the response's body is allocated once its
    // header has been read, and before the frame's view is mapped, so that a
    // run which runs out of memory after the header never maps the frame.
    const bool answered = r.window && !r.section_exists && r.invoke_error_code == 0;
    bool failed_after_header = false;
    std::size_t logged = standin::calls().size();
    if (r.window) EXPECT_EQ(qiv_rpc_set_target_window(context, window_), 0);
    EXPECT_EQ(qiv_rpc_set_method(context, "ab", 2), 0);
    EXPECT_EQ(qiv_rpc_set_params(context, "", 0), 0);
    EXPECT_EQ(qiv_rpc_set_timeout(context, r.timeout), 0);

    const long failed_runs = qrpc_test::for_each_allocation_failure([&] {
      void* result = qiv_rpc_invoke(context, invoke_number);
      qrpc_test::fail_allocation(0);
      EXPECT_EQ(standin::open_handle_count(), 0u);
      EXPECT_EQ(standin::mapped_view_count(), 0u);
      EXPECT_EQ(standin::section_count(), sections);
      const std::vector<standin::call> log = standin::calls();
      const std::size_t from = logged;
      logged = log.size();
      if (result == nullptr) {
        if (answered) {
          failed_after_header =
              failed_after_header || mapped_response_view(log, from, qrpc::frame_header_size);
          EXPECT_FALSE(mapped_response_view(log, from, frame_.size()))
              << "the frame was mapped before running out of memory";
        }
        return true;
      }
      unsigned int code = 0;
      EXPECT_EQ(qiv_rpc_get_invoke_error_code(result, &code), 0);
      EXPECT_EQ(code, r.invoke_error_code);
      EXPECT_EQ(std::string(qiv_rpc_get_invoke_error_msg(result)), r.message);
      qiv_rpc_free_invoke_result(result);
      return false;
    });

    // Each allocation of a whole invoke must have had its failing run.
    qrpc_test::reset_allocation_count();
    void* result = qiv_rpc_invoke(context, invoke_number);
    const long allocations = qrpc_test::allocation_count();
    if (result == nullptr) {
      ADD_FAILURE() << "no result";
      qiv_rpc_free_context(context);
      continue;
    }
    qiv_rpc_free_invoke_result(result);
    EXPECT_EQ(failed_runs, allocations);
    if (answered) EXPECT_TRUE(failed_after_header) << "no allocation after the header view";
    qiv_rpc_free_context(context);
  }
}

}  // namespace
