/* A program that uses qrpc_client.dll through its import library alone, in C
 * (C89 or later) or C++, with MinGW or in the MSVC ABI: no C runtime, its own
 * entry point, kernel32 for the rest. It makes one echo invoke into the window
 * whose decimal handle ends its command line and prints "echo ok" when the
 * result is the params (status 0), or what went wrong (status 1). */
#include <windows.h>

#include "qrpc_client.h"

static const char params[] = "from a caller of the import library";
static const unsigned int params_size = sizeof params - 1;

/* Writes the NUL-terminated text to standard output. */
static void print(const char* text) {
  DWORD size = 0;
  DWORD written = 0;
  while (text[size] != '\0') ++size;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

/* Returns the decimal number that ends the command line; 0 when it ends otherwise. */
static unsigned int last_number(const char* line) {
  const char* end = line;
  const char* start;
  const char* digit;
  unsigned int number = 0;
  while (*end != '\0') ++end;
  while (end > line && end[-1] == ' ') --end;
  start = end;
  while (start > line && start[-1] >= '0' && start[-1] <= '9') --start;
  for (digit = start; digit < end; ++digit) {
    number = number * 10 + (unsigned int)(*digit - '0');
  }
  return number;
}

/* Returns whether the size bytes at data are the params. */
static int is_params(const char* data, unsigned int size) {
  unsigned int i;
  if (size != params_size || data == 0) return 0;
  for (i = 0; i < size; ++i) {
    if (data[i] != params[i]) return 0;
  }
  return 1;
}

/* Runs the echo invoke into window and returns the exit status. */
static unsigned int echo(HWND window) {
  void* context = qiv_rpc_alloc_context();
  void* result;
  unsigned int invoke_error = 1;
  unsigned int server_error = 1;
  unsigned int size = 0;
  const char* data;
  unsigned int status = 0;
  if (context == 0) {
    print("no context\n");
    return 1;
  }
  qiv_rpc_set_target_window(context, window);
  qiv_rpc_set_method(context, "echo", 4);
  qiv_rpc_set_params(context, params, params_size);
  qiv_rpc_set_timeout(context, 10000);
  result = qiv_rpc_invoke(context, 1);
  qiv_rpc_free_context(context);
  if (result == 0) {
    print("no result\n");
    return 1;
  }
  qiv_rpc_get_invoke_error_code(result, &invoke_error);
  qiv_rpc_get_server_error_code(result, &server_error);
  data = qiv_rpc_get_result_data(result, &size);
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

/* The entry point (lld-link /entry:start, ld -e): the process ends here. */
#ifdef __cplusplus
extern "C" void start(void);
#endif
void start(void) {
  /* A handle has 32 significant bits, sign-extended in a 64-bit process. */
  const int handle = (int)last_number(GetCommandLineA());
  ExitProcess(echo((HWND)(INT_PTR)handle));
}
