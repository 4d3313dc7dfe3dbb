// A minimal server: a message-only window of class "qrpc-example-server" with
// the methods "reverse" (the params backwards) and "quit". Prints its window
// handle, then serves until quit.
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
  std::printf("%llu\n",
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(server.hwnd())));
  std::fflush(stdout);
  return server.run() ? 0 : 1;
}
