// qrpc-soak: reads the role and its arguments (see soak.h) and runs it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "soak.h"
#include "utf.h"
#include "window_number.h"

namespace {

constexpr int exit_usage = 64;
constexpr std::uint64_t most_seconds = 24 * 60 * 60;

// Reports bad usage and returns its exit status.
int bad_usage() {
  std::fputs(
      "usage: qrpc-soak honest WINDOW SECONDS SEED\n"
      "       qrpc-soak hostile WINDOW SECONDS SEED\n"
      "       qrpc-soak watch PID...\n",
      stderr);
  return exit_usage;
}

// Reads text, in decimal or 0x hex, as a number of at most max into out.
bool number(const wchar_t* text, std::uint64_t max, std::uint64_t& out) {
  return qrpc_call::parse_number(qrpc_tools::to_utf8(text), max, out);
}

}  // namespace

// Runs the role that the command line names.
int wmain(int argc, wchar_t** argv) {
  // Line ends as written, whatever reads them.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc < 3) return bad_usage();
  const std::wstring role = argv[1];
  if (role == L"watch") {
    std::vector<DWORD> pids;
    for (int i = 2; i < argc; ++i) {
      std::uint64_t pid = 0;
      if (!number(argv[i], UINT32_MAX, pid)) return bad_usage();
      pids.push_back(static_cast<DWORD>(pid));
    }
    return qrpc_soak::run_watch(pids);
  }
  std::uint64_t window = 0;
  std::uint64_t seconds = 0;
  std::uint64_t seed = 0;
  if (argc != 5 || !number(argv[2], UINT32_MAX, window) ||
      !number(argv[3], most_seconds, seconds) || !number(argv[4], UINT64_MAX, seed)) {
    return bad_usage();
  }
  const HWND hwnd = qrpc_tools::window_from_number(static_cast<std::uint32_t>(window));
  const auto run_seconds = static_cast<std::uint32_t>(seconds);
  if (role == L"honest") return qrpc_soak::run_honest(hwnd, run_seconds, seed);
  if (role == L"hostile") return qrpc_soak::run_hostile(hwnd, run_seconds, seed);
  return bad_usage();
}
