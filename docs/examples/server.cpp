// A minimal server: a message-only window of class "qrpc-example-server" with
// the methods "reverse" (the params backwards) and "quit". Prints its window
// handle, then serves until quit.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "qrpc_server.h"

int main() {
  using qrpc::server::reply;
  using qrpc::server::request;

  qrpc::server::window_options options;
  options.class_name = L"qrpc-example-server";

  qrpc::server::method_table methods;
  methods["reverse"] = [](const request& r) {
    reply answer;
    answer.has_result = true;
    answer.result.assign(r.params.rbegin(), r.params.rend());
    return answer;
  };
  qrpc::server::window_server* running = nullptr;
  methods["quit"] = [&running](const request&) {
    running->stop();
    return reply();
  };

  qrpc::server::window_server server(methods, options);
  running = &server;
  // A handle has 32 significant bits; a 64-bit process sign-extends them.
  std::printf("%" PRIu32 "\n",
              static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(server.hwnd())));
  std::fflush(stdout);
  return server.run() ? 0 : 1;
}
