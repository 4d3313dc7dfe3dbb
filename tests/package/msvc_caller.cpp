// A program in the MSVC ABI that uses qrpc_client.dll through qrpc_client.lib
// alone: no C runtime, its own entry point, kernel32 for the rest. It makes one
// echo invoke into the window whose decimal handle ends its command line and
// prints "echo ok" when the result is the params (status 0), or what went
// wrong (status 1).
#include <windows.h>

#include "qrpc_client.h"

namespace {

const char params[] = "from an MSVC caller";
const unsigned int params_size = sizeof params - 1;

// Writes the NUL-terminated text to standard output.
void print(const char* text) {
  DWORD size = 0;
  while (text[size] != '\0') ++size;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, nullptr);
}

// Returns the decimal number that ends the command line; 0 when it ends otherwise.
unsigned int last_number(const char* line) {
  const char* end = line;
  while (*end != '\0') ++end;
  while (end > line && end[-1] == ' ') --end;
  const char* start = end;
  while (start > line && start[-1] >= '0' && start[-1] <= '9') --start;
  unsigned int number = 0;
  for (const char* digit = start; digit < end; ++digit) {
    number = number * 10 + static_cast<unsigned int>(*digit - '0');
  }
  return number;
}

// Returns whether the size bytes at data are the params.
bool is_params(const char* data, unsigned int size) {
  if (size != params_size || data == nullptr) return false;
  for (unsigned int i = 0; i < size; ++i) {
    if (data[i] != params[i]) return false;
  }
  return true;
}

// Runs the echo invoke into window and returns the exit status.
unsigned int echo(HWND window) {
  void* context = qiv_rpc_alloc_context();
  if (context == nullptr) {
    print("no context\n");
    return 1;
  }
  qiv_rpc_set_target_window(context, window);
  qiv_rpc_set_method(context, "echo", 4);
  qiv_rpc_set_params(context, params, params_size);
  qiv_rpc_set_timeout(context, 10000);
  void* result = qiv_rpc_invoke(context, 1);
  qiv_rpc_free_context(context);
  if (result == nullptr) {
    print("no result\n");
    return 1;
  }
  unsigned int invoke_error = 1;
  unsigned int server_error = 1;
  qiv_rpc_get_invoke_error_code(result, &invoke_error);
  qiv_rpc_get_server_error_code(result, &server_error);
  unsigned int size = 0;
  const char* data = qiv_rpc_get_result_data(result, &size);
  unsigned int status = 0;
  if (invoke_error != 0) {
    print("invoke failed: ");
    print(qiv_rpc_get_invoke_error_msg(result));
    print("\n");
    status = 1;
  } else if (server_error != 0) {
    print("server error\n");
    status = 1;
  } else if (!is_params(data, size)) {
    print("the result is not the params\n");
    status = 1;
  } else {
    print("echo ok\n");
  }
  qiv_rpc_free_invoke_result(result);
  return status;
}

}  // namespace

// The entry point (lld-link /entry:start): the process ends here.
extern "C" void start() {
  // A handle has 32 significant bits, sign-extended in a 64-bit process.
  const int handle = static_cast<int>(last_number(GetCommandLineA()));
  ExitProcess(echo(reinterpret_cast<HWND>(static_cast<INT_PTR>(handle))));
}
