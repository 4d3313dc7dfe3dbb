// A minimal client through qrpc_client.hpp: one invoke of METHOD with PARAMS
// into the server whose window handle is WINDOW (decimal or 0x hex); prints
// the result. An invoke that times out is tried again with a longer timeout.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "qrpc_client.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: wrapper-client WINDOW METHOD PARAMS\n");
    return 64;
  }
  // A handle has 32 significant bits, sign-extended in a 64-bit process.
  const auto number = static_cast<std::uint32_t>(std::strtoull(argv[1], nullptr, 0));
  HWND window =
      reinterpret_cast<HWND>(static_cast<std::intptr_t>(static_cast<std::int32_t>(number)));
  try {
    qrpc::client client;
    client.set_window(window);
    // Three tries, each waiting twice as long as the one before, for a server
    // that is slow or busy. The method and params are read while the invoke
    // runs, and not kept; the params are text here, read up to their NUL. Each
    // invoke takes a number of its own, so a retry never meets the section of
    // the one that timed out.
    std::chrono::milliseconds timeout = std::chrono::seconds(5);
    client.set_timeout(timeout);
    qrpc::result result = client.invoke(argv[2], qrpc::bytes_view(argv[3]));
    for (int tries = 1; result.invoke_error_code() == qrpc::invoke_error::timed_out && tries < 3;
         ++tries) {
      timeout *= 2;
      client.set_timeout(timeout);
      result = client.invoke(argv[2], qrpc::bytes_view(argv[3]));
    }
    if (!result.answered()) {
      std::fprintf(stderr, "invoke failed (%u): %s\n",
                   static_cast<unsigned>(result.invoke_error_code()), result.message());
      return 1;
    }
    if (!result.ok()) {
      std::fprintf(stderr, "server error %u\n", result.server_error_code());
      return 2;
    }
    const std::string data(result.data().begin(), result.data().end());
    std::printf("%s\n", data.c_str());
    return 0;
  } catch (const std::logic_error& e) {
    // A null window or an empty method.
    std::fprintf(stderr, "%s\n", e.what());
    return 64;
  } catch (const std::bad_alloc&) {
    return 70;
  }
}
