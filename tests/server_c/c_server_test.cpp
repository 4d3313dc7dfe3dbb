// The C test server (c_test_server.c, on qrpc_server.dll), as MinGW or the
// MSVC ABI built it and of either bitness, serving from the DLL's window or
// from a window procedure of its own, called by this program's client
// (qrpc_client.dll of its own bitness) and by qrpc-call of the same tree, whose
// --version and the demo server's give the fingerprint that the server's must.
//   c_server_test SERVER_EXE SERVER_BITS window|own-window [gtest options]
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>

#include "e2e/e2e_invoke.h"
#include "e2e/e2e_process.h"
#include "qrpc_server.h"
#include "support/server_child.h"
#include "tools/process.h"

namespace {

using e2e::api;
using e2e::call;
using e2e::expect_data;
using e2e::expect_server_error;
using e2e::run;

std::wstring server_exe;
int server_bits = 0;
// The server's options beyond its class: none, or --own-window.
std::wstring server_mode;
std::wstring class_name;
qrpc::unique_handle job;
qrpc_test::server_child server;

const std::wstring qrpc_call_exe = qrpc_tools_test::windows_path(QRPC_CALL_EXE);
const std::wstring demo_server_exe = qrpc_tools_test::windows_path(QRPC_DEMO_SERVER_EXE);

// Binds the DLL and starts the server of the command line; any failure stops
// every test from running.
class c_server_environment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(qrpc_tools::load_client_api(api, error)) << error;
    class_name = e2e::unique_class(L"c_server");
    job = e2e::kill_on_close_job();
    server = qrpc_test::start_server_child(
        L"\"" + server_exe + L"\" --class " + class_name + server_mode, class_name,
        e2e::server_start_wait_ms, job.get());
    ASSERT_TRUE(server.process) << "cannot start the server, error " << server.start_error;
    ASSERT_NE(server.window, nullptr) << "the server's window did not appear";
    ASSERT_EQ(e2e::process_bits(server.process.get()), server_bits);
  }

  void TearDown() override { qrpc_test::end_server_child(server, e2e::server_stop_wait_ms); }
};

// Returns a call of method with params to the server's window.
call to_server(std::string method, std::string params) {
  return e2e::call_to(server.window, std::move(method), std::move(params));
}

TEST(CServer, AnswersThroughTheDll) {
  struct data_case {
    const char* name;
    const char* method;
    std::string params;
    std::string result;
    unsigned min_size;  // 0 keeps the default
  };
  const std::string kib64 = e2e::pattern(64 << 10);
  const std::string mib1 = e2e::pattern(1 << 20);
  const data_case cases[] = {
      {"an empty echo, viewed", "echo", "", "", 0},
      {"an echo of 64 KiB, the default section's size, viewed", "echo", kib64, kib64, 0},
      {"an echo of 1 MiB, minimum raised", "echo", mib1, mib1, (1 << 20) + (64 << 10)},
      {"an echo, copied", "copy", "copied bytes", "copied bytes", 0},
      {"a static table, viewed", "table", "", std::string("table\0\xff", 7), 0},
  };
  for (const data_case& c : cases) {
    SCOPED_TRACE(c.name);
    call invoke = to_server(c.method, c.params);
    invoke.min_size = c.min_size;
    expect_data(run(invoke), c.result);
  }
}

TEST(CServer, ServerCodesReachTheClient) {
  struct code_case {
    const char* name;
    const char* method;
    std::uint32_t code;
  };
  const code_case cases[] = {
      {"the handler's own error", "fail", 7},
      {"the handler's memory run out", "exhausted", qrpc::server::error_handler_failed},
      {"a result too large for the default section", "big", qrpc::server::error_result_too_large},
      {"an unknown method", "no such method", qrpc::server::error_unknown_method},
  };
  for (const code_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_server_error(run(to_server(c.method, "x")), c.code);
  }
}

TEST(CServer, AnswersQrpcCall) {
  struct tool_case {
    const char* method;
    DWORD status;
    const char* out;
    const char* err;  // a line that standard error must hold
  };
  const tool_case cases[] = {
      {"echo", 0, "through qrpc-call\n", "server error code: 0"},
      {"fail", 2, "", "server error code: 7"},
      {"big", 2, "", "server error code: 4294967041"},
      {"nosuch", 2, "", "server error code: 4294967043"},
  };
  const std::string narrow_class(class_name.begin(), class_name.end());
  for (const tool_case& c : cases) {
    SCOPED_TRACE(c.method);
    const qrpc_tools_test::outcome o = qrpc_tools_test::run(
        qrpc_call_exe, {"--class", narrow_class, "--method", c.method, "--params",
                        "through qrpc-call", "--timeout", "10000"});
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code, c.status) << o.err;
    EXPECT_EQ(o.out, c.out);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
}

// The server prints its name, then what the tools of this tree print after
// theirs: the version and the settings fingerprint, here the DLL's.
TEST(CServer, VersionIsTheTools) {
  std::string tools_rest;
  for (const auto& tool : {std::make_pair(std::string("qrpc-call"), qrpc_call_exe),
                           std::make_pair(std::string("qrpc-demo-server"), demo_server_exe)}) {
    const qrpc_tools_test::outcome o = qrpc_tools_test::run(tool.second, {"--version"});
    ASSERT_EQ(o.exit_code, 0u) << tool.first;
    ASSERT_EQ(o.out.rfind(tool.first + " ", 0), 0u) << o.out;
    const std::string rest = o.out.substr(tool.first.size() + 1);
    if (tools_rest.empty()) tools_rest = rest;
    ASSERT_EQ(rest, tools_rest) << tool.first;
  }
  const qrpc_tools_test::outcome o = qrpc_tools_test::run(server_exe, {"--version"});
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_code, 0u);
  EXPECT_EQ(o.out, "c_test_server " + tools_rest);
  EXPECT_EQ(o.err, "");
}

// Last, as gtest runs the tests in their order: the server ends.
TEST(CServer, QuitEndsTheServerWithStatusZero) {
  expect_data(run(to_server("quit", "")), "bye");
  EXPECT_EQ(qrpc_test::exit_status(server, e2e::server_stop_wait_ms), 0u);
}

}  // namespace

// Reads the server and its bitness after gtest's own options, then runs the tests.
int wmain(int argc, wchar_t** argv) {
  testing::InitGoogleTest(&argc, argv);
  const bool own = argc == 4 && std::wcscmp(argv[3], L"own-window") == 0;
  if (argc != 4 || (std::wcscmp(argv[2], L"32") != 0 && std::wcscmp(argv[2], L"64") != 0) ||
      (!own && std::wcscmp(argv[3], L"window") != 0)) {
    std::fputs("usage: c_server_test SERVER_EXE 32|64 window|own-window [gtest options]\n", stderr);
    return 2;
  }
  server_mode = own ? L" --own-window" : L"";
  server_exe = argv[1];
  server_bits = std::wcscmp(argv[2], L"32") == 0 ? 32 : 64;
  testing::AddGlobalTestEnvironment(new c_server_environment);
  return RUN_ALL_TESTS();
}
