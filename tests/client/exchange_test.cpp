// One invoke through rpc_exchange against the stand-in: argument checks, the
// system calls and their arguments, every failure of a call, every check of
// the response, and the release of the section on every path.
#include "client/exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/fake_server.h"
#include "standin.h"

namespace {

using qrpc::byte_vector;
using qrpc::invoke_key_bytes;
using qrpc::tlv_tag_error_code;
using qrpc::tlv_tag_result;
using qrpc_test::as_int;
using qrpc_test::be32;
using qrpc_test::fake_server;
using qrpc_test::response_frame;
using qrpc_test::stream_of;

// Pids and invoke number above 2^31, so that any signed handling shows.
constexpr DWORD client_pid = 3000000001u;
constexpr DWORD server_pid = 4000000002u;
constexpr std::uint32_t invoke_number = 4123456789u;
// Large enough that the short requests here fit with room to spare, so the section takes this
// size. The expected texts that name shared_memory_size(65536) depend on it, as do the sizes
// forged from it, such as 65536 - 26 = 65510.
constexpr std::uint32_t default_min_size = 65536;

// Each test starts from the state that restart() builds and ends with the release check in
// TearDown(). A table test calls restart() at the start of a row, which drops the call log of the
// row before. Such a test therefore has to call expect_released() itself at the end of a row,
// because TearDown() sees just the last one.
class Exchange : public ::testing::Test {
 protected:
  Exchange() { restart(); }

  void TearDown() override { expect_released(); }

  // Starts over: a fresh stand-in, this test's client and a new server.
  void restart() {
    standin::reset();
    standin::set_current_process_id(client_pid);
    // The new server is built before the assignment destroys the old one. A pointer to the old
    // server is dead from here on, so the tests reach it through server_ each time.
    server_ = std::make_unique<fake_server>(server_pid);
    target_ = server_->window();
    // Cleared so that a message, code or data left from the previous row cannot satisfy this row's
    // checks.
    out_ = qrpc::response_part();
    planted_sections_ = 0;
  }

  // Runs one invoke of method and params at target_ into out_, with the
  // timeout and minimum size of settings.
  std::uint32_t run(const std::string& method, const std::string& params,
                    qrpc::invoke_settings settings = with_timeout(0)) {
    // settings is a copy, so filling in the window and params here leaves the caller's value
    // alone. The window comes from target_ and not from server_, which lets a test aim the call at
    // another window.
    settings.target_window = target_;
    // The pointer stays good for the whole call because params outlives it. An empty string still
    // gives a non-null pointer, so run() cannot produce the "params is not set." case.
    settings.params = params.data();
    settings.params_size = static_cast<std::uint32_t>(params.size());
    return qrpc::rpc_exchange(settings, method, invoke_number, out_);
  }

  // Returns the settings of a timeout of ms milliseconds and the default
  // minimum size.
  static qrpc::invoke_settings with_timeout(std::uint32_t ms) {
    qrpc::invoke_settings settings;
    // The value also picks the system call: 0 sends with SendMessageW, and 2500 sends with
    // SendMessageTimeoutW and passes 2500 on.
    settings.timeout = ms;
    settings.min_size = default_min_size;
    return settings;
  }

  // Returns the settings of no timeout and a minimum size of size.
  static qrpc::invoke_settings with_min_size(std::uint32_t size) {
    qrpc::invoke_settings settings;
    settings.min_size = size;
    return settings;
  }

  // Returns the client's own calls of function, in order.
  static std::vector<standin::call> client_calls(const std::string& function) {
    std::vector<standin::call> out;
    // The log also holds what the server side does, such as mapping its own view of the section.
    // Without the filter by process, an index like at(0) or back() could land on a call of the
    // server.
    for (standin::call& c : standin::calls_of(function)) {
      if (c.process == client_pid) out.push_back(std::move(c));
    }
    return out;
  }

  // The name of this test's section.
  static std::u16string section_name() {
    // Built from the same three values that the exchange works with, so it serves both to check
    // the name passed to CreateFileMappingW and to plant a section under that name beforehand.
    return qrpc::section_name(client_pid, server_pid, invoke_number);
  }

  // Expects nothing left open or mapped, and the client to have held at most
  // one view at a time, unmapped each of its views once and then closed its
  // section handle once.
  void expect_released() const {
    EXPECT_EQ(standin::open_handle_count(), 0u);
    EXPECT_EQ(standin::mapped_view_count(), 0u);
    // A section that a test planted itself is expected to stay, so the count is compared with
    // planted_sections_ and not with 0.
    EXPECT_EQ(standin::section_count(), planted_sections_);

    const std::vector<standin::call> log = standin::calls();
    std::uint64_t section = 0;
    std::vector<std::uint64_t> views;
    // Both this and close_at are positions in the full log, not counts of client calls, so they
    // can be compared with each other directly.
    std::size_t last_unmap = 0;
    std::size_t close_at = 0;
    int closes = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
      const standin::call& c = log[i];
      if (c.process != client_pid) continue;
      // A failed create leaves 0 here, and then no close is expected. When Windows finds the name
      // already taken it still returns a handle, so that failure owes a close like a success does.
      if (c.function == "CreateFileMappingW") section = c.result;
      // A failed map returns 0 and has nothing to unmap, so it does not enter the list of live
      // views.
      if (c.function == "MapViewOfFile" && c.result != 0) {
        EXPECT_TRUE(views.empty()) << "a second view mapped while one is live";
        views.push_back(c.result);
      }
      if (c.function == "UnmapViewOfFile") {
        EXPECT_EQ(c.result, static_cast<std::uint64_t>(TRUE)) << "unmap of an unknown view";
        // The view is struck off the list by its address, so what remains at the end was never
        // unmapped, and the next map can check that the list is empty.
        const auto it = std::find(views.begin(), views.end(), c.args[0]);
        if (it != views.end()) views.erase(it);
        last_unmap = i;
      }
      if (c.function == "CloseHandle") {
        EXPECT_EQ(c.args[0], section) << "closed a handle other than the section";
        EXPECT_EQ(c.result, static_cast<std::uint64_t>(TRUE)) << "close of an unknown handle";
        ++closes;
        close_at = i;
      }
    }
    EXPECT_TRUE(views.empty()) << "a view was left mapped";
    EXPECT_EQ(closes, section != 0 ? 1 : 0) << "closes of the section handle";
    // If the request view fails there is no unmap and last_unmap stays 0. The comparison still
    // holds, because the create stands in the log before the close and so close_at is at least 1.
    if (section != 0) EXPECT_GT(close_at, last_unmap) << "closed before the last unmap";
  }

  // Held by pointer so that restart() can replace the server in the middle of a test.
  std::unique_ptr<fake_server> server_;
  // Normally the window of server_. The row with a window of process 0 points it elsewhere, and
  // restart() sets it back.
  HWND target_ = nullptr;
  // On success result_data points into the body held here, so the data may be looked at until the
  // next run() or restart().
  qrpc::response_part out_;
  // How many sections the test itself created. A test that plants one sets this, or
  // expect_released() reports the section as a leak.
  std::size_t planted_sections_ = 0;
};

// Returns the arguments that a call is expected to carry.
std::vector<std::uint64_t> args(std::initializer_list<std::uint64_t> list) { return list; }

// The rows with several faults at once fix the order of the checks: window first, then method,
// then params. The call goes straight to rpc_exchange because run() would fill in a window and a
// non-null params pointer.
TEST_F(Exchange, RefusesBadArgumentsBeforeAnySystemCall) {
  struct row {
    const char* label;
    bool window;
    std::string method;
    bool params;
    const char* message;
  };
  const row rows[] = {
      {"no window", false, "ab", true, "Invalid window handle."},
      {"no window, method or params", false, "", false, "Invalid window handle."},
      {"empty method", true, "", true, "method is empty."},
      {"empty method, no params", true, "", false, "method is empty."},
      {"no params", true, "ab", false, "params is not set."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    restart();
    qrpc::invoke_settings settings;
    settings.target_window = r.window ? target_ : nullptr;
    // The empty string and the null pointer are told apart: empty params are legal, as the other
    // tests show by passing "", and a null pointer is refused.
    settings.params = r.params ? "" : nullptr;
    settings.min_size = default_min_size;
    EXPECT_EQ(qrpc::rpc_exchange(settings, r.method, invoke_number, out_), 1u);
    EXPECT_STREQ(out_.invoke_error_msg.c_str(), r.message);
    EXPECT_EQ(out_.server_error_code, 1u);
    EXPECT_TRUE(out_.result_data.empty());
    // The log is read without a filter by process, so this also proves that restart() itself
    // leaves no entries in it.
    EXPECT_TRUE(standin::calls().empty());
  }
}

TEST_F(Exchange, CallsCarryTheFrameSizes) {
  // Fatal on purpose: after a failed exchange the lookups with at(0) below might find no call and
  // throw, which would hide the real message.
  ASSERT_EQ(run("ab", ""), 0u) << out_.invoke_error_msg.c_str();

  const standin::call pid_lookup = client_calls("GetWindowThreadProcessId").at(0);
  EXPECT_EQ(pid_lookup.args[0], as_int(target_));
  EXPECT_NE(pid_lookup.args[1], 0u);
  EXPECT_EQ(pid_lookup.args[2], 0u) << "pid not preset to 0";

  const standin::call create = client_calls("CreateFileMappingW").at(0);
  // The last two numbers are the high and low halves of the section size, so 65536 appears as 0
  // and 65536. The name is recorded apart from the arguments.
  EXPECT_EQ(create.args,
            args({as_int(INVALID_HANDLE_VALUE), 0, PAGE_READWRITE, 0, default_min_size}));
  EXPECT_EQ(create.name, section_name());

  // The request is 7 + 5 bytes of items in a 39-byte frame; the answer's
  // stream is 9 + 11 bytes.
  const std::uint64_t section = create.result;
  // Comparing the whole list also fixes the number of views at three. The write view covers the
  // request frame of 7 + 5 + 27 = 39 bytes and not the section of 65536.
  std::vector<std::vector<std::uint64_t>> maps;
  for (const standin::call& c : client_calls("MapViewOfFile")) maps.push_back(c.args);
  EXPECT_EQ(maps, (std::vector<std::vector<std::uint64_t>>{
                      args({section, FILE_MAP_WRITE, 0, 0, 39}),
                      args({section, FILE_MAP_READ, 0, 0, 27}),
                      args({section, FILE_MAP_READ, 0, 0, 20 + 27}),
                  }));

  // The arguments are compared as unsigned 64-bit values. Were 4123456789 passed through a signed
  // 32-bit type, it would become -171510507 and sign-extend to a huge number, and this would fail.
  EXPECT_EQ(client_calls("SendMessageW").at(0).args,
            args({as_int(target_), 0x4C9, client_pid, invoke_number}));
  EXPECT_TRUE(client_calls("SendMessageTimeoutW").empty());

  // These are the values that the server side took from the message and the section, so they show
  // that the request could be read back and not just that the calls looked right.
  EXPECT_TRUE(server_->last.valid);
  EXPECT_EQ(server_->last.client_pid, client_pid);
  EXPECT_EQ(server_->last.invoke_number, invoke_number);
  EXPECT_EQ(server_->last.method, "ab");
  EXPECT_EQ(server_->last.params, "");
}

// Returns the client's calls, without GetLastError and SetLastError, each as
// "Function(args) = result" with the section handle written S, the target
// window W and each view V1, V2, ... in the order mapped. The pid pointer of
// GetWindowThreadProcessId and the result pointer of SendMessageTimeoutW are
// left out, and so are the results that the client does not use.
std::vector<std::string> client_steps(HWND target) {
  // Handles and addresses may differ between runs, so they are replaced by names as the log is
  // walked. The names are given in log order, which is why one pass is enough.
  std::vector<std::string> steps;
  std::uint64_t section = 0;
  std::vector<std::uint64_t> views;
  // Turns a number into S, W or V1, V2 and so on, and leaves other numbers as digits. The test for
  // a section of 0 keeps plain zero arguments from showing as S. Views are searched from the
  // newest back, so an address used twice gets its latest name.
  const auto name_of = [&](std::uint64_t v) {
    if (v == section && section != 0) return std::string("S");
    if (v == as_int(target)) return std::string("W");
    for (std::size_t i = views.size(); i-- > 0;) {
      if (views[i] == v) return "V" + std::to_string(i + 1);
    }
    return std::to_string(v);
  };
  for (const standin::call& c : standin::calls()) {
    if (c.process != client_pid) continue;
    if (c.function == "GetLastError" || c.function == "SetLastError") continue;
    // Set before the step is written, so that the create's own result already shows as S.
    if (c.function == "CreateFileMappingW") section = c.result;
    std::vector<std::uint64_t> shown = c.args;
    // Removes the pointer and keeps the preset value after it, so the step reads
    // "GetWindowThreadProcessId(W, 0)".
    if (c.function == "GetWindowThreadProcessId") shown.erase(shown.begin() + 1);
    if (c.function == "SendMessageTimeoutW") shown.pop_back();
    std::string step = c.function + "(";
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // The first argument of the create is a file handle and not one of the named things, so it
      // is written as digits without a lookup. The expected text builds the same digits from
      // INVALID_HANDLE_VALUE.
      step += (i == 0 ? "" : ", ") + (c.function == "CreateFileMappingW" && i == 0
                                          ? std::to_string(shown[i])
                                          : name_of(shown[i]));
    }
    step += ")";
    if (c.function == "MapViewOfFile") {
      // The view is added before its name is looked up, so the result finds its own number. A
      // failed map takes no number, so V2 means the second view that was really mapped.
      if (c.result != 0) views.push_back(c.result);
      step += c.result != 0 ? " = " + name_of(c.result) : " = null";
    } else if (c.function != "GetCurrentProcessId" && c.function != "GetWindowThreadProcessId" &&
               c.function != "SendMessageW") {
      // Reached by the create, the unmap, the close and SendMessageTimeoutW, which thus show as "=
      // S" or "= 1".
      step += " = " + name_of(c.result);
    }
    steps.push_back(step);
  }
  return steps;
}

// Compares the client's full list of calls with an expected one, so an extra, missing or misplaced
// call fails the row even where the outcome of the exchange would be the same.
TEST_F(Exchange, ClientCallsInOrder) {
  const std::string create = "CreateFileMappingW(" + std::to_string(as_int(INVALID_HANDLE_VALUE)) +
                             ", 0, " + std::to_string(PAGE_READWRITE) + ", 0, " +
                             std::to_string(default_min_size) + ") = S";
  const std::string write = std::to_string(FILE_MAP_WRITE);
  const std::string read = std::to_string(FILE_MAP_READ);
  // The request is 2 + 1 bytes of values in a 40-byte frame; the default
  // answer's stream is 9 + 11 bytes, its frame 47.
  const std::vector<std::string> start = {
      "GetWindowThreadProcessId(W, 0)",
      "GetCurrentProcessId()",
      create,
      "MapViewOfFile(S, " + write + ", 0, 0, 40) = V1",
      "UnmapViewOfFile(V1, 40) = 1",
  };
  const std::string send = "SendMessageW(W, " + std::to_string(0x4C9) + ", " +
                           std::to_string(client_pid) + ", " + std::to_string(invoke_number) + ")";
  const std::string header_view = "MapViewOfFile(S, " + read + ", 0, 0, 27) = V2";
  const std::string header_unmap = "UnmapViewOfFile(V2, 27) = 1";
  const std::string frame_view = "MapViewOfFile(S, " + read + ", 0, 0, 47)";
  const std::string close = "CloseHandle(S) = 1";
  struct row {
    const char* label;
    // Run after restart(), so a lambda that goes through this changes the new server and not the
    // one of the previous row.
    std::function<void()> arrange;
    std::uint32_t timeout;
    // The calls expected after the five of start. An empty list marks the row whose request view
    // fails, where start itself has to be cut short.
    std::vector<std::string> after_start;
  };
  const row rows[] = {
      {"answered",
       [] {},
       0,
       {send, header_view, header_unmap, frame_view + " = V3", "UnmapViewOfFile(V3, 47) = 1",
        close}},
      {"answered within a timeout",
       [] {},
       2500,
       {"SendMessageTimeoutW(W, " + std::to_string(0x4C9) + ", " + std::to_string(client_pid) +
            ", " + std::to_string(invoke_number) + ", 0, 2500) = 1",
        header_view, header_unmap, frame_view + " = V3", "UnmapViewOfFile(V3, 47) = 1", close}},
      {"request view fails",
       [] { standin::fail("MapViewOfFile", ERROR_NOT_ENOUGH_MEMORY); },
       0,
       {}},
      {"header refused",
       [this] {
         // An empty answer gives no valid response header, so the client stops after the header
         // view: no frame view is mapped, and the section is still closed.
         server_->answer = [](const invoke_key_bytes&, std::uint32_t) { return byte_vector(); };
       },
       0,
       {send, header_view, header_unmap, close}},
      {"header view fails",
       [this] {
         // The failure is armed after the server has answered. Armed any earlier, it would hit the
         // request view or the server's own view instead of the header view.
         server_->after_answer = [] { standin::fail("MapViewOfFile", ERROR_ACCESS_DENIED); };
       },
       0,
       {send, "MapViewOfFile(S, " + read + ", 0, 0, 27) = null", close}},
      {"frame view fails",
       [this] {
         // The 2 makes the second map from here on fail: the header view still succeeds and the
         // frame view does not.
         server_->after_answer = [] { standin::fail("MapViewOfFile", ERROR_NOT_ENOUGH_MEMORY, 2); };
       },
       0,
       {send, header_view, header_unmap, frame_view + " = null", close}},
      {"frame refused",
       [this] {
         server_->answer = [](const invoke_key_bytes& key, std::uint32_t) {
           byte_vector frame = response_frame(
               key, stream_of({{tlv_tag_error_code, be32(0)}, {tlv_tag_result, "result"}}));
           // Flips one bit of the body and leaves the header intact, so the refusal comes after
           // the frame view is mapped. The calls must then match those of a success.
           frame.back() ^= 1;
           return frame;
         };
       },
       0,
       {send, header_view, header_unmap, frame_view + " = V3", "UnmapViewOfFile(V3, 47) = 1",
        close}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    restart();
    r.arrange();
    // The return code is ignored on purpose, because rows of success and failure share this loop
    // and the calls are what is compared.
    run("ab", "p", with_timeout(r.timeout));
    std::vector<std::string> expected = start;
    if (r.after_start.empty()) {
      // The request view failed: nothing after it but the close.
      expected.resize(3);
      // Takes the place of the fourth step of start, with null for V1. With no view mapped there
      // is no unmap, and the close follows at once.
      expected.push_back("MapViewOfFile(S, " + write + ", 0, 0, 40) = null");
      expected.push_back(close);
    }
    // Adds nothing for the row whose list is empty, so the cut-down list built above stays as it
    // is.
    expected.insert(expected.end(), r.after_start.begin(), r.after_start.end());
    EXPECT_EQ(client_steps(target_), expected);
    expect_released();
  }
}

// The section must be the larger of the frame and the minimum. The rows sit on both sides of the
// edge: 2 + 89 + 10 + 27 = 128 equals the minimum of 128, and one more byte of params gives 129.
TEST_F(Exchange, SectionIsTheFrameOrTheMinimum) {
  struct row {
    std::size_t method_size;
    std::size_t params_size;
    std::uint32_t min_size;
    std::uint32_t section_size;
  };
  // A frame is the method and params, 2 * 5 bytes of item headers and 27.
  const row rows[] = {
      {2, 0, 65536, 65536}, {2, 0, 1000, 1000},   {2, 89, 128, 128},
      {2, 90, 128, 129},    {300, 100, 128, 437}, {70000, 3, 65536, 70040},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.method_size << " + " << r.params_size << " bytes, min " << r.min_size);
    restart();
    const std::string method(r.method_size, 'm');
    const std::string params(r.params_size, 'p');
    // A failure is recorded and the loop goes on, so the other rows still run and the lookups
    // below do not read calls that were not made.
    if (run(method, params, with_min_size(r.min_size)) != 0u) {
      ADD_FAILURE() << out_.invoke_error_msg.c_str();
      continue;
    }
    EXPECT_EQ(client_calls("CreateFileMappingW").at(0).args[4], r.section_size);
    // The view is as long as the frame even when the section is larger: for a method of 2 bytes
    // and no params it is 39, whatever the minimum.
    EXPECT_EQ(client_calls("MapViewOfFile").at(0).args[4], r.method_size + r.params_size + 10 + 27);
    EXPECT_EQ(server_->last.section_size, r.section_size);
    EXPECT_EQ(server_->last.method, method);
    EXPECT_EQ(server_->last.params, params);
    expect_released();
  }
}

TEST_F(Exchange, TimeoutSendsWithSendMessageTimeout) {
  ASSERT_EQ(run("ab", "", with_timeout(2500)), 0u) << out_.invoke_error_msg.c_str();
  const standin::call send = client_calls("SendMessageTimeoutW").at(0);
  // The last argument is a pointer whose value cannot be predicted. It is left out of the
  // comparison and checked for being set below.
  EXPECT_EQ(std::vector<std::uint64_t>(send.args.begin(), send.args.end() - 1),
            args({as_int(target_), 0x4C9, client_pid, invoke_number, 0, 2500}));
  EXPECT_NE(send.args.back(), 0u) << "no result pointer";
  // With a timeout the message must go out by the one call alone, or the server would handle the
  // same invoke twice.
  EXPECT_TRUE(client_calls("SendMessageW").empty());
  EXPECT_EQ(qrpc_test::text_of(out_.result_data), "result");
}

// The exchange returns 0 whenever the response is well formed, even if the server reports an error
// of its own. That error goes to server_error_code and the data is kept next to it.
TEST_F(Exchange, AcceptsCorrectAnswers) {
  struct row {
    const char* label;
    fake_server::answer_fn answer;
    std::uint32_t server_error_code;
    std::string data;
  };
  // Items of 9 and 5 + n bytes fill a default section when n is this.
  const std::string filler(default_min_size - 27 - 9 - 5, 'f');
  // The order of items does not matter and items with other tags are skipped. Where a tag comes
  // twice the first one counts, so error codes 5 and 6 give 5. The filler is 65536 - 41 = 65495
  // bytes long, which makes the frame end exactly at the end of the section.
  const row rows[] = {
      {"error code then data",
       fake_server::answer_with({{tlv_tag_error_code, be32(0)}, {tlv_tag_result, "result"}}), 0,
       "result"},
      {"data then error code",
       fake_server::answer_with({{tlv_tag_result, "result"}, {tlv_tag_error_code, be32(0)}}), 0,
       "result"},
      {"two data items",
       fake_server::answer_with(
           {{tlv_tag_error_code, be32(0)}, {tlv_tag_result, "first"}, {tlv_tag_result, "second"}}),
       0, "first"},
      {"no data item", fake_server::answer_with({{tlv_tag_error_code, be32(0)}}), 0, ""},
      {"two error codes",
       fake_server::answer_with({{tlv_tag_error_code, be32(5)}, {tlv_tag_error_code, be32(6)}}), 5,
       ""},
      {"other items around",
       fake_server::answer_with(
           {{9, "x"}, {tlv_tag_error_code, be32(0)}, {0, ""}, {tlv_tag_result, "r"}}),
       0, "r"},
      {"big-endian server error",
       fake_server::answer_with(
           {{tlv_tag_error_code, be32(0x01020304)}, {tlv_tag_result, "kept for the API"}}),
       0x01020304, "kept for the API"},
      {"server error 4294967295",
       fake_server::answer_with({{tlv_tag_error_code, be32(4294967295u)}}), 4294967295u, ""},
      {"frame filling the section",
       fake_server::answer_with({{tlv_tag_error_code, be32(0)}, {tlv_tag_result, filler}}), 0,
       filler},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    restart();
    // Has to follow restart(), which replaces the server and with it the answer.
    server_->answer = r.answer;
    EXPECT_EQ(run("ab", ""), 0u) << out_.invoke_error_msg.c_str();
    EXPECT_STREQ(out_.invoke_error_msg.c_str(), "");
    EXPECT_EQ(out_.server_error_code, r.server_error_code);
    EXPECT_EQ(qrpc_test::text_of(out_.result_data), r.data);
    // The data lies in the response's private copy, which the result keeps.
    EXPECT_TRUE(out_.result_data.empty() ||
                (out_.result_data.begin() >= out_.body.data() &&
                 out_.result_data.end() <= out_.body.data() + out_.body.size()));
    // The last view must be as long as the frame the server wrote, which shows that the client
    // takes the length from the size field and does not map the whole section.
    EXPECT_EQ(client_calls("MapViewOfFile").back().args[4], server_->written) << "the frame view";
    expect_released();
  }
}

// Returns a frame of 27 header bytes whose size field says size.
byte_vector header_saying(const invoke_key_bytes& key, std::uint32_t size) {
  // The size field is big-endian, most significant byte first: 65510 is 0xFFE6 and becomes 00 00
  // FF E6.
  const byte_vector size_bytes = {
      static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
      static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
  // The digest is taken over the four size bytes alone, as for an empty body. Magic and digest are
  // thus in order, and a wrong size is the one thing left to refuse.
  return qrpc_test::frame_with_digest(key, qrpc::response_magic,
                                      qrpc::md5(size_bytes.data(), size_bytes.size()), size_bytes);
}

// Each row spoils one thing and keeps what is checked before it correct, so the message shows
// which check refused the answer. The order is magic, size, digest, items, error code.
TEST_F(Exchange, RefusesBadAnswers) {
  struct row {
    const char* label;
    fake_server::answer_fn answer;
    const char* message;
  };
  // Nine bytes for the error code item and six for the result "r", so the stream is 15 bytes and
  // its size field holds 15.
  const byte_vector good = stream_of({{tlv_tag_error_code, be32(0)}, {tlv_tag_result, "r"}});
  const std::string good_size = be32(static_cast<std::uint32_t>(good.size()));
  // The size 4294967295 tests for overflow: adding the 27 header bytes in 32 bits would wrap to 26
  // and seem to fit. In the row with an error code of 2 bytes a correct one follows, and the
  // answer is still refused because the first item with that tag decides.
  const row rows[] = {
      {"nothing written", [](const invoke_key_bytes&, std::uint32_t) { return byte_vector(); },
       "rsp_magic_data check fail."},
      {"request magic",
       [&](const invoke_key_bytes& key, std::uint32_t) {
         return response_frame(key, good, qrpc::request_magic);
       },
       "rsp_magic_data check fail."},
      {"size one past the section",
       [](const invoke_key_bytes& key, std::uint32_t size) {
         // size is the section's size. With 65536 - 26 = 65510 bytes of body, the frame would need
         // 65510 + 27 = 65537 bytes, one more than there are.
         return header_saying(key, size - 26);
       },
       "Invalid rsp_body_data_size. rsp_body_data_size(65510) shared_memory_size(65536)"},
      {"size 4294967295",
       [](const invoke_key_bytes& key, std::uint32_t) { return header_saying(key, 4294967295u); },
       "Invalid rsp_body_data_size. rsp_body_data_size(4294967295) shared_memory_size(65536)"},
      {"digest over the stream alone",
       [&](const invoke_key_bytes& key, std::uint32_t) {
         // The digest has to cover the size field as well as the stream. Here the bytes of the
         // frame are right and just the digest leaves the size out.
         return qrpc_test::frame_with_digest(
             key, qrpc::response_magic, qrpc::md5(good.data(), good.size()),
             qrpc_test::concat(byte_vector(good_size.begin(), good_size.end()), good));
       },
       "MD5 check fail."},
      {"stream scrambled from position 0",
       [&](const invoke_key_bytes& key, std::uint32_t) {
         byte_vector frame = response_frame(key, good);
         // Overwrites the body of a correct frame with the same stream scrambled as if the key
         // stream began anew at the body. The digest still belongs to the right bytes, so the
         // client must unscramble from the proper position to notice.
         qrpc::apply_key_stream(key, 0, good.data(), frame.data() + qrpc::frame_header_size,
                                good.size());
         return frame;
       },
       "MD5 check fail."},
      {"last byte changed",
       [&](const invoke_key_bytes& key, std::uint32_t) {
         byte_vector frame = response_frame(key, good);
         frame.back() ^= 1;
         return frame;
       },
       "MD5 check fail."},
      {"item longer than the stream",
       [](const invoke_key_bytes& key, std::uint32_t) {
         // The item claims 9 bytes of value and 4 are there. response_frame gives the stream a
         // matching size and digest, so the refusal has to come from the decoding of the items.
         return response_frame(key, {tlv_tag_error_code, 0, 0, 0, 9, 0, 0, 0, 0});
       },
       "Decode response TLV fail."},
      {"stray bytes after the items",
       [&](const invoke_key_bytes& key, std::uint32_t) {
         byte_vector stream = good;
         // Two bytes are too few for an item header of five, one for the tag and four for the
         // length. A decoder that stopped quietly after the last whole item would accept this
         // stream.
         stream.push_back(tlv_tag_result);
         stream.push_back(0);
         return response_frame(key, stream);
       },
       "Decode response TLV fail."},
      {"empty stream", fake_server::answer_with({}), "Response TLV error_code tag not found."},
      {"no error code", fake_server::answer_with({{tlv_tag_result, "r"}}),
       "Response TLV error_code tag not found."},
      {"first error code of 2 bytes",
       fake_server::answer_with({{tlv_tag_error_code, std::string(2, '\0')},
                                 {tlv_tag_error_code, be32(0)},
                                 {tlv_tag_result, "r"}}),
       "Response TLV error_code tag not found."},
      {"error code of 5 bytes",
       fake_server::answer_with({{tlv_tag_error_code, std::string(5, '\0')}}),
       "Response TLV error_code tag not found."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    restart();
    server_->answer = r.answer;
    EXPECT_EQ(run("ab", ""), 1u);
    EXPECT_STREQ(out_.invoke_error_msg.c_str(), r.message);
    EXPECT_EQ(out_.server_error_code, 1u);
    EXPECT_TRUE(out_.result_data.empty());
    expect_released();
  }
}

// Writes bytes [from, to) of frame over the same bytes of section.
void write_over(standin::byte_span section, const byte_vector& frame, std::size_t from,
                std::size_t to) {
  // No bounds are checked: the caller keeps from and to inside frame, and to inside the section.
  // Bytes outside the range stay, which lets a row mix the header of one frame with the body of
  // another.
  std::copy(frame.begin() + static_cast<std::ptrdiff_t>(from),
            frame.begin() + static_cast<std::ptrdiff_t>(to), section.data + from);
}

// Magic, size and digest must come from the header view alone, and the body from the frame view. A
// header changed after the first look then has no effect, and a changed body fails against the
// digest already taken.
TEST_F(Exchange, ChecksTheHeaderOfItsHeaderViewAlone) {
  // The server answers with `first`; then someone rewrites the section just
  // before the client's header view (the third view mapped, after the
  // server's) or its frame view (the fourth).
  constexpr std::size_t header_view = 3;
  // Views are numbered over both processes: the client's request view is 1 and the server's view
  // is 2.
  constexpr std::size_t frame_view = 4;
  // The real key of this invoke, so the frames below are correct in themselves. They are refused,
  // where they are, for being mixed and not for being malformed.
  const invoke_key_bytes key = qrpc::invoke_key(client_pid, invoke_number);
  // The stream is 9 + 10 = 19 bytes and the frame 46.
  const byte_vector first =
      response_frame(key, stream_of({{tlv_tag_error_code, be32(0)}, {tlv_tag_result, "first"}}));
  // The stream is 9 + 23 = 32 bytes and the frame 59. It begins with the same error code item as
  // the shorter answer below, which one of the rows relies on.
  const byte_vector longer = response_frame(
      key, stream_of({{tlv_tag_error_code, be32(7)}, {tlv_tag_result, "second, and longer"}}));
  // The stream is the 9 bytes of the error code item and the frame 36.
  const byte_vector shorter = response_frame(key, stream_of({{tlv_tag_error_code, be32(7)}}));
  const std::size_t header = qrpc::frame_header_size;
  struct row {
    const char* label;
    std::size_t nth;
    // Gets the section just before the chosen view is mapped and changes it in place, so the
    // client meets the changed bytes through that view.
    std::function<void(standin::byte_span)> rewrite;
    std::uint32_t code;
    const char* message;
    std::uint32_t server_error_code;
    std::string data;
    // The length of the client's frame view; 0: none mapped.
    std::size_t frame_length;
  };
  const row rows[] = {
      {"frame view: the whole of a longer answer", frame_view,
       [&](standin::byte_span section) { write_over(section, longer, 0, longer.size()); }, 1,
       "MD5 check fail.", 1, "", first.size()},
      {"frame view: the whole of a shorter answer", frame_view,
       [&](standin::byte_span section) { write_over(section, shorter, 0, shorter.size()); }, 1,
       "MD5 check fail.", 1, "", first.size()},
      {"frame view: a longer answer's header over the first body", frame_view,
       [&](standin::byte_span section) { write_over(section, longer, 0, header); }, 0, "", 0,
       "first", first.size()},
      {"frame view: a shorter answer's header over the first body", frame_view,
       [&](standin::byte_span section) { write_over(section, shorter, 0, header); }, 0, "", 0,
       "first", first.size()},
      {"frame view: the magic wiped", frame_view,
       [](standin::byte_span section) { std::fill_n(section.data, qrpc::frame_magic_size, 0); }, 0,
       "", 0, "first", first.size()},
      {"frame view: a longer answer's body under the first header", frame_view,
       [&](standin::byte_span section) { write_over(section, longer, header, longer.size()); }, 1,
       "MD5 check fail.", 1, "", first.size()},
      {"frame view: the last body byte changed", frame_view,
       [&](standin::byte_span section) { section.data[first.size() - 1] ^= 1; }, 1,
       "MD5 check fail.", 1, "", first.size()},
      {"header view: a longer answer's header over the first body", header_view,
       [&](standin::byte_span section) { write_over(section, longer, 0, header); }, 1,
       "MD5 check fail.", 1, "", longer.size()},
      {"header view: a shorter answer's header, frame view: a longer answer whose items start "
       "alike",
       header_view,
       [&](standin::byte_span section) {
         // The client takes size 9 and the digest from the shorter header. The nested hook then
         // puts the longer answer in place before the frame view, but its first 9 body bytes are
         // the same under the same key. The client maps 27 + 9 = 36 bytes, the digest matches, and
         // the result is error code 7 without data.
         write_over(section, shorter, 0, header);
         standin::before_map([&](const standin::map_event& e) {
           if (e.nth == frame_view) write_over(e.section, longer, 0, longer.size());
         });
       },
       0, "", 7, "", shorter.size()},
      {"header view: a size past the section", header_view,
       [&](standin::byte_span section) {
         // A header that claims one byte more than the section can hold is refused on the header
         // view, so no frame view is expected.
         const byte_vector past = header_saying(key, default_min_size - 26);
         write_over(section, past, 0, past.size());
       },
       1, "Invalid rsp_body_data_size. rsp_body_data_size(65510) shared_memory_size(65536)", 1, "",
       0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    restart();
    // The key passed in can be ignored, because first was already built with the key of this
    // client and invoke number.
    server_->answer = [&](const invoke_key_bytes&, std::uint32_t) { return first; };
    standin::before_map([&](const standin::map_event& e) {
      if (e.nth == r.nth) r.rewrite(e.section);
    });
    EXPECT_EQ(run("ab", ""), r.code);
    EXPECT_STREQ(out_.invoke_error_msg.c_str(), r.message);
    EXPECT_EQ(out_.server_error_code, r.server_error_code);
    EXPECT_EQ(qrpc_test::text_of(out_.result_data), r.data);
    // Read without a filter by process, so that positions in this list agree with the numbers the
    // hook compares.
    const std::vector<standin::call> maps = standin::calls_of("MapViewOfFile");
    ASSERT_GE(maps.size(), header_view);
    // Guards the numbering itself: if the server mapped more or fewer views, the rewrite would hit
    // the wrong moment and the row would prove nothing.
    EXPECT_EQ(maps[header_view - 1].process, client_pid);
    EXPECT_EQ(maps[header_view - 1].args[4], header);
    if (r.frame_length == 0) {
      EXPECT_EQ(maps.size(), header_view) << "a frame view after a refused header";
    } else {
      ASSERT_EQ(maps.size(), frame_view);
      EXPECT_EQ(maps[frame_view - 1].process, client_pid);
      // The length follows the header seen in the header view. With the longer answer's header
      // over the first body it is 59, although the server wrote 46.
      EXPECT_EQ(maps[frame_view - 1].args[4], r.frame_length) << "the frame view's length";
    }
    expect_released();
  }
}

// The return codes group the failures: 3 for the pid lookup, 4 for the section, 5 for a view, 2
// for a timeout, 6 for another failure of the timed send and 1 for a bad response. The number in
// the message is the last error of the failed call.
TEST_F(Exchange, ReportsFailedSystemCalls) {
  struct row {
    const char* label;
    std::function<void()> arrange;
    std::uint32_t timeout;
    std::uint32_t code;
    const char* message;
    // Whether the message reached the server, which separates a send that failed outright from one
    // that failed after the server had handled it.
    bool delivered;
    // Whether the client tried to map a view for reading. A failed try counts, so the header view
    // row expects true. After a failed timed send it must be false, even if an answer lies in the
    // section.
    bool response_read;
  };
  const row rows[] = {
      {"pid lookup fails", [] { standin::fail("GetWindowThreadProcessId", ERROR_ACCESS_DENIED); },
       0, 3, "Failed to get server process ID. error(5)", false, false},
      {"window gone", [this] { standin::remove_window(target_); }, 0, 3,
       "Failed to get server process ID. error(1400)", false, false},
      {"window of process 0",
       [this] {
         // The lookup succeeds here but yields pid 0, which must count as a failure too. The last
         // error is set to 77 afterwards, so the message shows that the client reports the value
         // it finds.
         target_ = standin::add_window(0, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
         SetLastError(77);
       },
       0, 3, "Failed to get server process ID. error(77)", false, false},
      {"section not created", [] { standin::fail("CreateFileMappingW", ERROR_NOT_ENOUGH_MEMORY); },
       0, 4, "CreateFileMapping fail. error(8)", false, false},
      {"section of the name exists",
       [this] {
         // Takes the exact name the client is about to use. The client must refuse a section that
         // it did not create itself and release what it opened, while the planted one stays and is
         // counted on the next line.
         standin::create_section(section_name(), 100);
         planted_sections_ = 1;
       },
       0, 4, "CreateFileMapping fail. error(183)", false, false},
      {"request view", [] { standin::fail("MapViewOfFile", ERROR_NOT_ENOUGH_MEMORY); }, 0, 5,
       "MapViewOfFile step 1 fail. error(8)", false, false},
      {"header view",
       [this] {
         server_->after_answer = [] { standin::fail("MapViewOfFile", ERROR_ACCESS_DENIED); };
       },
       0, 5, "MapViewOfFile step 2 fail. error(5)", true, true},
      {"frame view",
       [this] {
         server_->after_answer = [] { standin::fail("MapViewOfFile", ERROR_NOT_ENOUGH_MEMORY, 2); };
       },
       0, 5, "MapViewOfFile step 3 fail. error(8)", true, true},
      {"timed out before delivery", [] { standin::fail("SendMessageTimeoutW", ERROR_TIMEOUT); },
       1000, 2, "SendMessageTimeout fail. error(1460)", false, false},
      {"answered too late", [] { standin::fail_after_delivery(ERROR_TIMEOUT); }, 1000, 2,
       "SendMessageTimeout fail. error(1460)", true, false},
      {"send fails", [] { standin::fail("SendMessageTimeoutW", ERROR_ACCESS_DENIED); }, 1000, 6,
       "SendMessageTimeout fail. error(5)", false, false},
      {"send fails after delivery",
       [] { standin::fail_after_delivery(ERROR_INVALID_WINDOW_HANDLE); }, 1000, 6,
       "SendMessageTimeout fail. error(1400)", true, false},
      {"send without timeout fails",
       [] { standin::fail("SendMessageW", ERROR_INVALID_WINDOW_HANDLE); }, 0, 1,
       "rsp_magic_data check fail.", false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    restart();
    // Must come before run(), because a row may replace target_, which run() reads when it is
    // called.
    r.arrange();
    EXPECT_EQ(run("ab", "", with_timeout(r.timeout)), r.code);
    EXPECT_STREQ(out_.invoke_error_msg.c_str(), r.message);
    EXPECT_EQ(out_.server_error_code, 1u);
    EXPECT_TRUE(out_.result_data.empty());
    EXPECT_EQ(server_->deliveries, r.delivered ? 1 : 0);
    bool read = false;
    for (const standin::call& c : client_calls("MapViewOfFile")) {
      // The second argument of MapViewOfFile is the access asked for, so the client's request
      // view, which is for writing, does not count.
      read = read || c.args[1] == FILE_MAP_READ;
    }
    EXPECT_EQ(read, r.response_read);
    expect_released();
  }
}

}  // namespace

// The messages carry their numbers whole at the largest ones, which no
// exchange under the stand-in reaches: a message has room of its own, and a
// room too small would cut their ends.
TEST(Messages, KeepTheirLargestNumbersWhole) {
  using qrpc::failure;
  // 4294967295 is the largest 32-bit value and has ten digits. With two of them the size message
  // is 89 characters long, 90 with the closing zero, which is the room it needs.
  const struct {
    failure f;
    // The second number is used by the size message alone. The other rows pass 0, and it does not
    // appear in their text.
    std::uint32_t a, b;
    const char* message;
  } cases[] = {
      {failure::rsp_body_size, 4294967295u, 4294967295u,
       "Invalid rsp_body_data_size. rsp_body_data_size(4294967295) "
       "shared_memory_size(4294967295)"},
      {failure::server_process, 4294967295u, 0,
       "Failed to get server process ID. error(4294967295)"},
      {failure::send_message, 4294967295u, 0, "SendMessageTimeout fail. error(4294967295)"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(qrpc::failure_message(c.f, c.a, c.b).c_str(), c.message);
  }
}
