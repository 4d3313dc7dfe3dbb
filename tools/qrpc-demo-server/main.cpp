// qrpc-demo-server: a message-only window that answers a few demo methods.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>

#include "methods.h"
#include "qrpc_server.h"
#include "utf.h"
#include "version.h"
#include "window_number.h"

namespace {

using qrpc_tools::to_utf8;

constexpr int exit_failure = 1;
constexpr int exit_usage = 64;

// Returns the help text, which ends with a line end.
const char* usage() {
  return R"(Usage: qrpc-demo-server [--class NAME] [--title TEXT]

Serves invokes on a message-only window until its quit method is called or
its process is ended (Ctrl+C). Its first line of output gives the window handle in
decimal and in hex, and the process ID:
  window <decimal> <0x hex> process <pid>

  --class NAME   the window class (default qrpc-demo-server)
  --title TEXT   the window title (default qrpc-demo-server)
  --help, -h     this text
  --version      the version and the settings fingerprint

Methods:
  echo    the result is the params
  upper   the params with a-z made upper case
  sleep   params: milliseconds in decimal, at most 60000; sleeps that long,
          then echoes
  fail    params: a server error code in decimal, below 4294967040
          (0xFFFFFF00); answers with that code
  size    the number of params bytes, in decimal
  quit    answers "bye", then stops the server
sleep and fail answer server error code 1 when their params are not a decimal
number in their range (the codes from 0xFFFFFF00 up are the server helper's);
an unknown method gets the server helper's code 4294967043 (0xFFFFFF03).
The window ignores WM_CLOSE and every creation or destruction message that
another process sends: only the quit method stops it.

Exit status: 0 stopped; 1 the window could not be made, its loop failed, it
was destroyed otherwise or its thread got WM_QUIT; 64 bad usage.
)";
}

// Reports a usage problem in one line, then the usage; returns the bad-usage status.
int bad_usage(const std::wstring& problem) {
  std::fprintf(stderr, "qrpc-demo-server: %s\n%s", to_utf8(problem).c_str(), usage());
  return exit_usage;
}

}  // namespace

// Parses the options, makes the window, announces it and serves until stopped.
int wmain(int argc, wchar_t** argv) {
  // Line ends as written, whatever reads them.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  qrpc::server::window_options opts;
  opts.class_name = L"qrpc-demo-server";
  opts.title = L"qrpc-demo-server";
  std::set<std::wstring> seen;
  for (int i = 1; i < argc; ++i) {
    const std::wstring option = argv[i];
    if (option == L"--help" || option == L"-h") {
      std::fputs(usage(), stdout);
      return 0;
    }
    if (option == L"--version") {
      std::fputs(qrpc_tools::version_text("qrpc-demo-server").c_str(), stdout);
      return 0;
    }
    if (option != L"--class" && option != L"--title") {
      const bool is_option = option.size() > 1 && option[0] == L'-';
      return bad_usage((is_option ? L"unknown option " : L"unexpected argument ") + option);
    }
    if (!seen.insert(option).second) return bad_usage(option + L" given twice");
    if (i + 1 == argc) return bad_usage(option + L" needs a value");
    const std::wstring value = argv[++i];
    if (value.empty()) return bad_usage(option + L": the value must not be empty");
    (option == L"--class" ? opts.class_name : opts.title) = value;
  }

  try {
    // The quit method runs only from run(), after the server is made.
    qrpc::server::window_server server(qrpc_demo::demo_methods([&server] { server.stop(); }), opts);
    const unsigned long handle = qrpc_tools::window_number(server.hwnd());
    std::printf("window %lu 0x%08lx process %lu\n", handle, handle, GetCurrentProcessId());
    std::fflush(stdout);
    try {
      return server.run() ? 0 : exit_failure;
    } catch (const std::system_error& e) {
      // The wait for the next message failed; the window cannot be served.
      std::fprintf(stderr, "qrpc-demo-server: cannot wait for messages: %s\n", e.what());
      return exit_failure;
    }
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "qrpc-demo-server: cannot make the window: %s\n", e.what());
    return exit_failure;
  }
}
