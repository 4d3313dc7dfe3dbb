// handle_invoke through the Win32 stand-in: the client's section opened by
// its name, the request read and the response written in place, and nothing
// touched when the section cannot be reached; then whole invokes of the
// client's exchange answered by a window procedure built on the helper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/exchange.h"
#include "frames.h"
#include "protocol/naming.h"
#include "qrpc_server.h"
#include "standin.h"
#include "win32/owners.h"

namespace {

using qrpc::byte_vector;
using qrpc::unique_handle;
using qrpc::unique_view;
using qrpc::server::bytes;
using qrpc::server::handler;
using qrpc::server::options;
using qrpc::server::reply;
using qrpc::server::request;
using qrpc::server::request_buffer;
using qrpc_server_test::client_reads;
using qrpc_server_test::request_of;
using qrpc_server_test::response_size_with_result;
using qrpc_server_test::seen_response;

// The two ids must differ: server_calls and the MapViewOfFile filter tell the sides apart by the
// process id on each recorded call.
constexpr DWORD client_pid = 4242;
constexpr DWORD server_pid = 777;

// Returns a reply with code and, when has_result, the result text.
reply reply_of(std::uint32_t code, bool has_result, const std::string& result = "") {
  reply r;
  r.error_code = code;
  r.has_result = has_result;
  // The iterators turn chars into the reply's byte type and copy them, so the reply stays valid
  // after a temporary string is gone.
  r.result.assign(result.begin(), result.end());
  return r;
}

// A handler that echoes the params as its result.
reply echo(const request& r) {
  reply out;
  // Set even when the params are empty, so an empty echo is still a response that has a result,
  // unlike a reply of a code alone.
  out.has_result = true;
  out.result = r.params;
  return out;
}

// A handler that echoes the params as a viewed result, not copied.
reply viewed_echo(const request& r) { return reply::viewing(r.params); }

// Bytes whose owner outlives every invoke, as a server's static table.
const unsigned char static_table[] = {'s', 't', 'a', 't', 'i', 'c'};

// Results of a response that just fits in a section of 128 bytes, and of one
// byte more, owned by the program.
const std::string at_bound(128 - 41, 'r');
// Around the result a response takes 41 bytes, so 87 bytes make 128 and fit, while these 88 make
// 129.
const std::string past_bound(128 - 40, 'r');

// Returns a view of the bytes of s.
qrpc::server::bytes_view view_of(const std::string& s) {
  // The view points into s without copying it, so s has to stay alive until the response is
  // written. That is why the strings viewed this way are at namespace scope.
  return qrpc::server::bytes_view(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Returns the section name of invoke number n from the client to the server.
std::u16string name_of(std::uint32_t n, DWORD server = server_pid) {
  return qrpc::section_name(client_pid, server, n);
}

// Returns the bytes of the live section called name.
byte_vector section_contents(const std::u16string& name) {
  // The bytes are copied out, so a snapshot taken before an invoke can be compared with one taken
  // after it.
  const standin::byte_span span = standin::section_bytes(name);
  return byte_vector(span.data, span.data + span.size);
}

// Plays both processes on one thread. client_section creates the section as the client and leaves
// its handle open, then serve switches to the server's process id for the length of one
// handle_invoke. A test that loops over cases calls start_over first in each, since cases may
// reuse an invoke number and so a section name.
class HandleInvoke : public ::testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
  void TearDown() override { start_over(); }

  // Closes the client's handle and forgets every stand-in object.
  void start_over() {
    client_handle_.reset();
    standin::reset();
  }

  // Creates, as the client does, the section of size bytes for invoke n with
  // frame at its start, and keeps its handle open.
  void client_section(std::uint32_t n, const byte_vector& frame, std::uint32_t size,
                      DWORD server = server_pid) {
    standin::set_current_process_id(client_pid);
    const std::u16string name = name_of(n, server);
    // INVALID_HANDLE_VALUE asks for a section of the paging file. If a live section already had
    // this name, CreateFileMappingW would open that one instead of making a new one of the given
    // size.
    client_handle_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                            reinterpret_cast<LPCWSTR>(name.c_str())));
    // ASSERT_TRUE returns from the enclosing function, which therefore has to return void; a
    // failure here ends this helper, not the test that called it.
    ASSERT_TRUE(client_handle_);
    // This view is unmapped when the helper returns, so a later mapped_view_count other than zero
    // points at the server side.
    const unique_view view(MapViewOfFile(client_handle_.get(), FILE_MAP_WRITE, 0, 0,
                                         static_cast<SIZE_T>(frame.size())));
    ASSERT_TRUE(view);
    std::copy(frame.begin(), frame.end(), view.get());
  }

  // Runs handle_invoke for invoke n as the server process.
  bool serve(LPARAM n, const handler& h, const options& opts = options()) {
    // handle_invoke asks for the current process id and looks for a section named after both
    // processes, so without this switch it would not find the client's section. The client's id is
    // put back before returning, so the checks that follow run as the client.
    standin::set_current_process_id(server_pid);
    const bool answered = qrpc::server::handle_invoke(client_pid, n, h, opts);
    standin::set_current_process_id(client_pid);
    return answered;
  }

  // Runs handle_invoke for invoke n as the server process, with buffer.
  bool serve(LPARAM n, const handler& h, request_buffer& buffer) {
    // The same switch of process as in the other overload. The buffer belongs to the caller, so
    // its memory can carry over from one invoke to the next.
    standin::set_current_process_id(server_pid);
    const bool answered = qrpc::server::handle_invoke(client_pid, n, h, buffer);
    standin::set_current_process_id(client_pid);
    return answered;
  }

  // Keeps the named section alive after the server closes its own handle, so that the response can
  // still be read. It is also the one open handle that the tests expect after an invoke.
  unique_handle client_handle_;
};

// Returns the calls that the server process made, by function name.
std::vector<std::string> server_calls() {
  // Keeps the order of the calls. The last-error functions are left out, so a test can compare the
  // exact sequence without depending on how often the error is read.
  std::vector<std::string> names;
  for (const standin::call& c : standin::calls()) {
    if (c.process == server_pid && c.function != "GetLastError" && c.function != "SetLastError") {
      names.push_back(c.function);
    }
  }
  return names;
}

// In all of these cases the section can be reached, so handle_invoke returns true and the client
// gets a readable response, even when the request is bad, the result is too large or the handler
// throws. The failures differ in the code and carry no result.
TEST_F(HandleInvoke, AnswersInTheClientsSection) {
  struct answer_case {
    const char* name;
    byte_vector frame;
    std::uint32_t client_size;
    // Passed to the server as an option, because a view comes in whole pages and does not show
    // that the client asked for just 128 bytes. With 128 here, a response of 129 bytes is refused
    // although the mapped page has room for it.
    std::uint32_t client_min_size;
    handler h;
    std::uint32_t code;
    std::string result;  // expected only when has_result
    bool has_result;
  };
  const qrpc::invoke_key_bytes key = qrpc::invoke_key(client_pid, 1);
  const std::vector<answer_case> cases = {
      {"echo", request_of(key, "echo", "hello"), 65536, 65536, echo, 0, "hello", true},
      {"code only", request_of(key, "set", "x"), 128, 128,
       [](const request&) { return reply_of(12, false); }, 12, "", false},
      {"result at the bound", request_of(key, "m", ""), 128, 128,
       [](const request&) { return reply_of(0, true, std::string(128 - 41, 'r')); }, 0,
       std::string(128 - 41, 'r'), true},
      {"result too large", request_of(key, "m", ""), 128, 128,
       [](const request&) { return reply_of(0, true, std::string(128 - 40, 'r')); },
       qrpc::server::error_result_too_large, "", false},
      {"wrong digest",
       [&] {
         byte_vector frame = request_of(key, "echo", "x");
         // Flips one bit after the frame was built, so its contents no longer agree with what
         // request_of computed. The echo handler's result must not appear; the client reads
         // error_bad_request instead.
         frame[10] ^= 1;
         return frame;
       }(),
       128, 128, echo, qrpc::server::error_bad_request, "", false},
      {"viewed echo", request_of(key, "echo", "viewed"), 65536, 65536, viewed_echo, 0, "viewed",
       true},
      {"viewed static table", request_of(key, "m", ""), 128, 128,
       [](const request&) {
         // The array has no terminating zero, so sizeof gives exactly the 6 bytes of "static".
         return reply::viewing(qrpc::server::bytes_view(static_table, sizeof static_table));
       },
       0, "static", true},
      {"empty view", request_of(key, "m", "x"), 128, 128,
       [](const request&) { return reply::viewing(qrpc::server::bytes_view()); }, 0, "", true},
      {"viewed result at the bound", request_of(key, "m", ""), 128, 128,
       [](const request&) { return reply::viewing(view_of(at_bound)); }, 0, at_bound, true},
      {"viewed result too large", request_of(key, "m", ""), 128, 128,
       [](const request&) { return reply::viewing(view_of(past_bound)); },
       qrpc::server::error_result_too_large, "", false},
      {"handler throws", request_of(key, "m", ""), 128, 128,
       [](const request&) -> reply { throw std::runtime_error("no"); },
       qrpc::server::error_handler_failed, "", false},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses invoke number 1 again, so the section of the case before has to be gone
    // before a new one gets the same name.
    start_over();
    client_section(1, c.frame, c.client_size);
    options opts;
    opts.client_min_size = c.client_min_size;
    EXPECT_TRUE(serve(1, c.h, opts));
    const byte_vector section = section_contents(name_of(1));
    const seen_response seen = client_reads(section.data(), c.client_size, key);
    EXPECT_TRUE(seen.accepted);
    EXPECT_EQ(seen.code, c.code);
    EXPECT_EQ(seen.has_result, c.has_result);
    EXPECT_EQ(seen.result, c.result);
    // The one handle left is the client's own; the server must have closed its handle and unmapped
    // its view, also on the paths that answer with an error.
    EXPECT_EQ(standin::open_handle_count(), 1u);
    EXPECT_EQ(standin::mapped_view_count(), 0u);
  }
}

TEST_F(HandleInvoke, OpensAndMapsTheWholeSectionOnce) {
  const qrpc::invoke_key_bytes key = qrpc::invoke_key(client_pid, 9);
  client_section(9, request_of(key, "echo", "x"), 128);
  ASSERT_TRUE(serve(9, echo));
  // The whole sequence is compared, so an added, dropped or reordered call fails the test. The
  // mapped file name is asked for before the extent of the view is queried, and the view is
  // unmapped before the handle is closed.
  EXPECT_EQ(server_calls(),
            (std::vector<std::string>{"GetCurrentProcessId", "OpenFileMappingW", "MapViewOfFile",
                                      "GetCurrentProcess", "GetMappedFileNameW", "VirtualQuery",
                                      "UnmapViewOfFile", "CloseHandle"}));
  const std::vector<standin::call> opens = standin::calls_of("OpenFileMappingW");
  ASSERT_EQ(opens.size(), 1u);
  // Read and write access, and a handle that child processes do not inherit.
  EXPECT_EQ(opens[0].args, (std::vector<std::uint64_t>{FILE_MAP_READ | FILE_MAP_WRITE, FALSE}));
  EXPECT_EQ(opens[0].name, name_of(9));
  std::vector<standin::call> maps;
  // client_section maps a view of its own to write the frame, so the calls have to be filtered by
  // process. The opens above need no filter, as the client creates its section and does not open
  // it.
  for (const standin::call& c : standin::calls_of("MapViewOfFile")) {
    if (c.process == server_pid) maps.push_back(c);
  }
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].args[1], std::uint64_t{FILE_MAP_READ | FILE_MAP_WRITE});
  // The two halves of the offset and the byte count, in the order of MapViewOfFile's parameters. A
  // count of zero maps from the offset to the end of the section, which is how the server gets the
  // whole of it without knowing its size.
  EXPECT_EQ(maps[0].args[2], 0u);
  EXPECT_EQ(maps[0].args[3], 0u);
  EXPECT_EQ(maps[0].args[4], 0u);
}

// An invoke number has 32 bits, but an LPARAM is signed and may be 64 bits wide, so one number can
// arrive in two forms. 0x80000000 may come zero-extended or sign-extended, and -1 stands for
// 0xFFFFFFFF. Both the section's name and the key must come from the low 32 bits.
TEST_F(HandleInvoke, CarriesTheInvokeNumberAsUnsigned) {
  struct number_case {
    const char* name;
    std::uint32_t number;
    LPARAM lparam;
  };
  const std::vector<number_case> cases = {
      {"zero", 0, 0},
      {"top bit as a positive LPARAM", 0x80000000u, static_cast<LPARAM>(0x80000000u)},
      {"top bit as a negative LPARAM", 0x80000000u,
       static_cast<LPARAM>(static_cast<std::int32_t>(0x80000000u))},
      {"all ones as a negative LPARAM", 0xFFFFFFFFu, static_cast<LPARAM>(-1)},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const qrpc::invoke_key_bytes key = qrpc::invoke_key(client_pid, c.number);
    client_section(c.number, request_of(key, "echo", "n"), 128);
    // The section and the key are made from the unsigned number while the server gets the LPARAM.
    // The echo can be read back only if the server arrived at the same name and the same key.
    EXPECT_TRUE(serve(c.lparam, echo));
    const byte_vector section = section_contents(name_of(c.number));
    EXPECT_EQ(client_reads(section.data(), 128, key).result, "n");
  }
}

TEST_F(HandleInvoke, SeesTheWholePageRoundedSection) {
  struct visible_case {
    const char* name;
    // The size of the whole response frame, not of its result.
    std::uint32_t response_size;
    std::uint32_t code;
  };
  const std::vector<visible_case> cases = {
      {"at the visible size", 8192, 0},
      {"past the visible size", 8193, qrpc::server::error_result_too_large},
  };
  for (const visible_case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const qrpc::invoke_key_bytes key = qrpc::invoke_key(client_pid, 3);
    client_section(3, request_of(key, "m", ""), 8192);
    options opts;
    // Far more than the section's 8192 bytes, so that the limit under test is the size the server
    // sees in its view and not this option.
    opts.client_min_size = 1 << 20;
    // Taking off the size of a response with an empty result leaves the length of the result: 8192
    // - 41 = 8151 bytes for the case that fits, and 8152 for the one that does not.
    const std::string result(c.response_size - response_size_with_result(0), 'r');
    EXPECT_TRUE(serve(
        3, [&](const request&) { return reply_of(0, true, result); }, opts));
    const byte_vector section = section_contents(name_of(3));
    EXPECT_EQ(client_reads(section.data(), 8192, key).code, c.code);
  }
}

// The server is always asked for invoke 5, while each case puts one obstacle between it and a
// matching section. handle_invoke must return false without running the handler or changing a
// byte, and must release whatever it had opened or mapped by then.
TEST_F(HandleInvoke, WritesNothingWhenTheSectionIsOutOfReach) {
  struct reach_case {
    const char* name;
    // With 6 here the server, asked for 5, looks for a name that does not exist.
    std::uint32_t section_number;  // of the section the client made
    DWORD section_server;          // the server pid in its name
    const char* failing;           // a stand-in function made to fail, or null
    const char16_t* file;          // the file that the section maps, or null
  };
  const std::vector<reach_case> cases = {
      {"no section of that number", 6, server_pid, nullptr, nullptr},
      {"section for another server", 5, 778, nullptr, nullptr},
      {"open fails", 5, server_pid, "OpenFileMappingW", nullptr},
      {"map fails", 5, server_pid, "MapViewOfFile", nullptr},
      // Only ERROR_FILE_INVALID tells a section of the paging file.
      {"mapped file name fails otherwise", 5, server_pid, "GetMappedFileNameW", nullptr},
      {"section over a file", 5, server_pid, nullptr, u"\\??\\C:\\request.bin"},
      {"query fails", 5, server_pid, "VirtualQuery", nullptr},
  };
  for (const reach_case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const qrpc::invoke_key_bytes key = qrpc::invoke_key(client_pid, c.section_number);
    const byte_vector frame = request_of(key, "echo", "x");
    client_section(c.section_number, frame, 128, c.section_server);
    if (c.file != nullptr)
      standin::back_with_file(name_of(c.section_number, c.section_server), c.file);
    const byte_vector before = section_contents(name_of(c.section_number, c.section_server));
    // Set after client_section, because the client calls MapViewOfFile too and its setup would
    // fail in the "map fails" case.
    if (c.failing != nullptr) standin::fail(c.failing, ERROR_ACCESS_DENIED);
    int calls = 0;
    EXPECT_FALSE(serve(5, [&](const request& r) {
      ++calls;
      return echo(r);
    }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(section_contents(name_of(c.section_number, c.section_server)), before);
    // Still one section: the server may open a section but must not create one under the name it
    // failed to find.
    EXPECT_EQ(standin::section_count(), 1u);
    EXPECT_EQ(standin::open_handle_count(), 1u);
    EXPECT_EQ(standin::mapped_view_count(), 0u);
  }
}

// A section may be larger than the part of it that has memory behind it. The server has to stay
// within the committed run at the start, and answers only if that run can be both read and
// written.
TEST_F(HandleInvoke, ReadsOnlyTheCommittedReadWriteRun) {
  struct view_case {
    const char* name;
    std::size_t size;
    std::size_t committed;
    DWORD protection;
    // 5000 bytes of params reach past the one committed page of 4096. The start of the request can
    // still be read, so the server answers error_bad_request within that page instead of leaving
    // the request alone.
    std::string params;
    bool answered;
    std::uint32_t code;  // when answered
  };
  constexpr std::size_t page = 4096;
  const std::vector<view_case> cases = {
      {"nothing committed", 2 * page, 0, PAGE_READWRITE, "x", false, 0},
      {"first page committed", 3 * page, page, PAGE_READWRITE, "x", true, 0},
      {"body past the committed page", 3 * page, page, PAGE_READWRITE, std::string(5000, 'p'), true,
       qrpc::server::error_bad_request},
      {"read-only pages", page, page, PAGE_READONLY, "x", false, 0},
  };
  for (const view_case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const qrpc::invoke_key_bytes key = qrpc::invoke_key(client_pid, 8);
    const byte_vector frame = request_of(key, "echo", c.params);
    standin::create_section(name_of(8), c.size, c.committed, c.protection);
    // Written behind the stand-in's views, as into pages that another process
    // committed in its own view.
    std::copy(frame.begin(), frame.end(), standin::section_bytes(name_of(8)).data);
    const byte_vector before = section_contents(name_of(8));
    EXPECT_EQ(serve(8, echo), c.answered);
    const byte_vector after = section_contents(name_of(8));
    // A false return promises that the section is as the client left it, so there is no response
    // to read.
    if (!c.answered) {
      EXPECT_EQ(after, before);
      continue;
    }
    const seen_response seen = client_reads(after.data(), static_cast<std::uint32_t>(c.size), key);
    EXPECT_TRUE(seen.accepted);
    EXPECT_EQ(seen.code, c.code);
  }
}

// A large request, then a small one, through one buffer: the small one is
// read into the same memory, its handler gets exactly its bytes, and the
// buffer holds zeros past them. The handler reads the buffer's memory past
// the params' view, within what the buffer allocated: the body, which ends
// with the params, starts at the method item's header.
TEST_F(HandleInvoke, ReusesItsRequestBufferAndLeavesNothingOfTheLastRequest) {
  // Declared outside the loop, so it survives start_over and serves both steps.
  request_buffer buffer;
  struct step {
    const char* name;
    std::string params;
  };
  const step steps[] = {{"large", std::string(70000, 'L')}, {"small", "small"}};
  const unsigned char* first_body = nullptr;
  std::uint32_t number = 20;
  for (const step& st : steps) {
    SCOPED_TRACE(st.name);
    start_over();
    const qrpc::invoke_key_bytes key = qrpc::invoke_key(client_pid, number);
    // 1 << 17 is 131072 bytes, room for the 70000 bytes of params and for their echo.
    client_section(number, request_of(key, "echo", st.params), 1 << 17);
    std::string seen_params;
    const unsigned char* body = nullptr;
    bool zeros_past = false;
    const handler h = [&](const request& r) {
      seen_params.assign(r.params.begin(), r.params.end());
      // The method's name comes right after its item's header, so stepping back by one header
      // gives the start of the body, which is where the buffer's memory starts.
      body = reinterpret_cast<const unsigned char*>(r.method.data()) - qrpc::tlv_header_size;
      // In the first step the params end where the kept memory ends, so the range is empty. In the
      // second it covers the 70000 - 5 = 69995 bytes that the large request had filled and the
      // small one does not.
      zeros_past =
          std::all_of(r.params.end(), body + buffer.kept(), [](unsigned char b) { return b == 0; });
      return reply::viewing(r.params);
    };
    EXPECT_TRUE(serve(number, h, buffer));
    EXPECT_EQ(seen_params, st.params);
    EXPECT_TRUE(zeros_past) << "the buffer holds bytes of the last request";
    // The first step only records the address; the comparison says something from the second step
    // on.
    if (first_body == nullptr) first_body = body;
    EXPECT_EQ(body, first_body) << "not read into the kept buffer";
    // Two item headers, the 4 bytes of "echo" and the 70000 bytes of the large params. The same
    // size is expected after the small request, so the buffer does not shrink.
    EXPECT_EQ(buffer.kept(), 2 * qrpc::tlv_header_size + 4 + 70000);
    const byte_vector section = section_contents(name_of(number));
    EXPECT_EQ(client_reads(section.data(), 1 << 17, key).result, st.params);
    // The next step gets another section name and another key, as a client's next invoke would.
    ++number;
  }
}

// Needs no client section or handle of its own: rpc_exchange does the client's part, and the
// window procedure added in the test does the server's.
class Invoke : public ::testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
  void TearDown() override { standin::reset(); }
};

TEST_F(Invoke, ClientExchangeGetsTheServersAnswer) {
  // The "big" handler captures this string by reference, so it has to outlive the method table.
  const std::string big(70000, 'b');
  const qrpc::server::method_table methods = {
      {"echo", echo},
      {"view", viewed_echo},
      {"big", [&](const request&) { return reply_of(0, true, big); }},
      {"fail", [](const request&) { return reply_of(99, false); }},
  };
  struct exchange_case {
    const char* name;
    std::string method;
    std::string params;
    std::uint32_t min_size;  // the client's, which the server assumes too
    std::uint32_t code;
    std::string result;
  };
  // At the minimum size of 128 the params are 128 - 41 - 14 = 73 bytes long, and their echo makes
  // a response of 73 + 41 = 114. The 70000-byte result needs the section of 131072 bytes; with
  // 65536 the same handler ends in error_result_too_large.
  const std::vector<exchange_case> cases = {
      {"echo", "echo", "hello", 65536, 0, "hello"},
      {"echo of empty params", "echo", "", 65536, 0, ""},
      {"echo at the minimum size", "echo", std::string(128 - 41 - 14, 'e'), 128, 0,
       std::string(128 - 41 - 14, 'e')},
      {"viewed echo", "view", "hello", 65536, 0, "hello"},
      {"viewed echo of 70000 bytes", "view", big, 1 << 17, 0, big},
      {"viewed echo at the minimum size", "view", std::string(128 - 41 - 14, 'v'), 128, 0,
       std::string(128 - 41 - 14, 'v')},
      {"code only", "fail", "", 65536, 99, ""},
      {"big result in a big section", "big", "", 1 << 17, 0, big},
      {"big result in the default section", "big", "", 65536, qrpc::server::error_result_too_large,
       ""},
      {"unknown method", "nope", "", 65536, qrpc::server::error_unknown_method, ""},
  };
  for (const exchange_case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset();
    // The window procedure holds opts and methods by reference, so both must live until the
    // exchange is over.
    options opts;
    opts.client_min_size = c.min_size;
    const HWND window =
        standin::add_window(server_pid, [&](HWND, UINT message, WPARAM w, LPARAM l) -> LRESULT {
          if (message != qrpc::server::invoke_message) return 0;
          // The bool becomes the message's result: 1 when a response was written and 0 when not,
          // the same 0 that other messages get above.
          return qrpc::server::handle_invoke(
              w, l, [&](const request& r) { return qrpc::server::dispatch(methods, r); }, opts);
        });
    qrpc::response_part out;
    qrpc::invoke_settings settings;
    settings.target_window = window;
    settings.params = c.params.data();
    settings.params_size = static_cast<std::uint32_t>(c.params.size());
    settings.timeout = 1000;
    settings.min_size = c.min_size;
    // Zero means that the exchange itself worked. A failure on the server's side, such as an
    // unknown method, still returns zero here and shows up in server_error_code.
    EXPECT_EQ(qrpc::rpc_exchange(settings, c.method, 1, out), 0u) << out.invoke_error_msg.c_str();
    EXPECT_EQ(out.server_error_code, c.code);
    EXPECT_EQ(std::string(out.result_data.begin(), out.result_data.end()), c.result);
    // Zero rather than the one of the HandleInvoke tests, because the client's handle belongs to
    // rpc_exchange and must be closed by the time it returns.
    EXPECT_EQ(standin::open_handle_count(), 0u);
    EXPECT_EQ(standin::mapped_view_count(), 0u);
  }
}

}  // namespace
