// A minimal client: one invoke of METHOD with PARAMS into the server whose
// window handle is WINDOW (decimal or 0x hex); prints the result. An invoke
// that times out is tried again, under a new number and with a longer timeout.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qrpc_client.h"

// Returns an invoke number that no other invoke of this process has taken.
// A server still busy with an invoke that timed out holds its section, and
// the same number again fails with code 4, error(183). The numbers stay below
// 0x80000000, where those of the C++ wrapper begin.
static unsigned int next_invoke_number() {
  static volatile LONG last = 0;
  return static_cast<unsigned int>(InterlockedIncrement(&last)) & 0x7FFFFFFFu;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: client WINDOW METHOD PARAMS\n");
    return 64;
  }
  // A handle has 32 significant bits, sign-extended in a 64-bit process.
  const auto number = static_cast<std::uint32_t>(std::strtoull(argv[1], nullptr, 0));
  HWND window =
      reinterpret_cast<HWND>(static_cast<std::intptr_t>(static_cast<std::int32_t>(number)));
  const char* method = argv[2];
  const char* params = argv[3];

  void* context = qiv_rpc_alloc_context();
  if (context == nullptr) return 70;
  qiv_rpc_set_target_window(context, window);
  // The context keeps the pointers: the bytes must outlive the invoke.
  qiv_rpc_set_method(context, method, static_cast<unsigned int>(std::strlen(method)));
  qiv_rpc_set_params(context, params, static_cast<unsigned int>(std::strlen(params)));
  // The response must fit in the section: 65536 bytes is the default. For
  // larger results raise it, and the server's own setting with it (a server of
  // qrpc_server.dll: client_min_size), or the server answers 0xFFFFFF01.
  qiv_rpc_set_shared_memory_min_size(context, 65536);

  // Three tries, each waiting twice as long as the one before, for a server
  // that is slow or busy.
  void* result = nullptr;
  unsigned int invoke_error = 1;
  unsigned int timeout = 5000;
  for (int tries = 1;; ++tries) {
    qiv_rpc_set_timeout(context, timeout);
    result = qiv_rpc_invoke(context, next_invoke_number());
    if (result == nullptr) break;
    qiv_rpc_get_invoke_error_code(result, &invoke_error);
    if (invoke_error != 2 || tries == 3) break;
    qiv_rpc_free_invoke_result(result);
    timeout *= 2;
  }
  qiv_rpc_free_context(context);
  if (result == nullptr) return 70;

  unsigned int server_error = 1;
  qiv_rpc_get_server_error_code(result, &server_error);
  int status = 0;
  if (invoke_error != 0) {
    std::fprintf(stderr, "invoke failed (%u): %s\n", invoke_error,
                 qiv_rpc_get_invoke_error_msg(result));
    status = 1;
  } else if (server_error != 0) {
    std::fprintf(stderr, "server error %u\n", server_error);
    status = 2;
  } else {
    unsigned int size = 0;
    const char* data = qiv_rpc_get_result_data(result, &size);
    std::printf("%.*s\n", static_cast<int>(size), data != nullptr ? data : "");
  }
  qiv_rpc_free_invoke_result(result);
  return status;
}
