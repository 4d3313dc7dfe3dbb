// Holds the Wine desktop for a whole test run. Wine closes a desktop a second
// after every program but the one that draws it has left it, and a program
// that opens the desktop during that second gets windows that the closing
// destroys: a window_server's run() then ends as if its window had been
// destroyed, and a later CreateWindowExW fails. A test run's programs come and
// go, so this one stays from before the first test to the end, when the
// prefix's server is stopped. It says "ready" once it holds the desktop.
#include <windows.h>

#include <cstdio>

namespace {

// How long to wait before the next message when GetMessageW fails.
constexpr DWORD retry_ms = 1000;

}  // namespace

// Makes a message-only window, which joins the desktop, says so and waits
// for the end.
int main() {
  const HWND window = CreateWindowExW(0, L"STATIC", L"qrpc-desktop-holder", 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "desktop holder: CreateWindowExW failed, error %lu\n", GetLastError());
    return 1;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  // Anyone may post WM_QUIT to this thread; only the end of the run ends it.
  for (;;) {
    MSG message;
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got > 0) DispatchMessageW(&message);
    if (got < 0) Sleep(retry_ms);
  }
}
