// One row of the mixed-bitness matrix: this program's client, the DLL of its
// own bitness beside it, invoking into the e2e_server.exe named on the command
// line, which may be of the other bitness. The wire format is the same for
// both, so every row must give the same outcomes.
//   bitness_matrix_test SERVER_EXE SERVER_BITS [gtest options]
// SERVER_BITS (32 or 64) is checked against the started server, so that a
// row runs the pairing that its name says.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>

#include "e2e_invoke.h"
#include "e2e_process.h"
#include "qrpc_server.h"
#include "window_number.h"

namespace {

using e2e::api;
using e2e::call;
using e2e::expect_data;
using e2e::expect_failure;
using e2e::expect_server_error;
using e2e::run;

std::wstring server_exe;
int server_bits = 0;
std::unique_ptr<e2e::server_process> server;

constexpr int bits_per_byte = 8;
constexpr int client_bits = static_cast<int>(sizeof(void*)) * bits_per_byte;

// Binds the DLL and starts the server of the command line; any failure stops
// every test from running.
class matrix_environment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(qrpc_tools::load_client_api(api, error)) << error;
    server = std::make_unique<e2e::server_process>(e2e::unique_class(L"matrix"), server_exe);
    ASSERT_EQ(server->error(), "");
    ASSERT_EQ(e2e::process_bits(server->process()), server_bits);
    std::printf("%d-bit client into a %d-bit server\n", client_bits, server_bits);
  }

  void TearDown() override { server.reset(); }
};

// Returns a call of method with params to the server's main window.
call to_server(std::string method, std::string params) {
  return e2e::call_to(server->window(), std::move(method), std::move(params));
}

TEST(Matrix, EchoesEverySize) {
  struct echo_case {
    const char* name;
    std::size_t size;
    unsigned min_size;  // 0 keeps the default
  };
  constexpr std::size_t kib64 = 64u << 10;
  constexpr std::size_t mib1 = 1u << 20;
  const echo_case cases[] = {
      {"0 B", 0, 0},
      {"64 KiB, the default section size", kib64, 0},
      {"1 MiB, minimum raised to 1 MiB + 64 KiB", mib1, mib1 + kib64},
  };
  for (const echo_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string params = e2e::pattern(c.size);
    call invoke = to_server("echo", params);
    invoke.min_size = c.min_size;
    expect_data(run(invoke), params);
  }
}

TEST(Matrix, ServerCodesPassThrough) {
  struct code_case {
    const char* name;
    const char* method;
    std::uint32_t code;
  };
  const code_case cases[] = {
      {"the server's own error", "fail7", 7},
      {"an unknown method", "no such method", qrpc::server::error_unknown_method},
  };
  for (const code_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_server_error(run(to_server(c.method, "x")), c.code);
  }
}

TEST(Matrix, SlowServerTimesOut) {
  call invoke = to_server("slow", "1500");
  invoke.timeout = 300;
  expect_failure(run(invoke), 2, "SendMessageTimeout fail. error(1460)");
}

TEST(Matrix, WindowOfAnExitedServerIsGone) {
  e2e::server_process exited(e2e::unique_class(L"exited"), server_exe);
  ASSERT_EQ(exited.error(), "");
  exited.stop();
  call invoke = to_server("echo", "x");
  invoke.window = exited.window();
  expect_failure(run(invoke), 3, "Failed to get server process ID. error(1400)");
}

TEST(WindowNumber, NamesTheSameWindowInEitherBitness) {
  // The server's window as either bitness prints it and reads it back.
  call invoke = to_server("echo", "by number");
  invoke.window = qrpc_tools::window_from_number(qrpc_tools::window_number(server->window()));
  expect_data(run(invoke), "by number");

  // A number with the top bit set is the handle value -0xEDCC in both
  // bitnesses: sign-extended in a 64-bit process.
  const std::uint32_t high = 0xFFFF1234u;
  const HWND window = qrpc_tools::window_from_number(high);
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(window), -0xEDCC);
  EXPECT_EQ(qrpc_tools::window_number(window), high);
}

}  // namespace

// Reads the server and its bitness after gtest's own options, then runs the tests.
int wmain(int argc, wchar_t** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 3 || (std::wcscmp(argv[2], L"32") != 0 && std::wcscmp(argv[2], L"64") != 0)) {
    std::fputs("usage: bitness_matrix_test SERVER_EXE 32|64 [gtest options]\n", stderr);
    return 2;
  }
  server_exe = argv[1];
  server_bits = std::wcscmp(argv[2], L"32") == 0 ? 32 : 64;
  testing::AddGlobalTestEnvironment(new matrix_environment);
  return RUN_ALL_TESTS();
}
