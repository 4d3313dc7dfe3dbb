/* A client in C that loads qrpc_client.dll at run time and binds its functions
   with GetProcAddress by their decorated names: one invoke of METHOD with
   PARAMS into the server whose window handle is WINDOW (decimal or 0x hex);
   prints the result. An invoke that times out is tried again, under a new
   number and with a longer timeout. It needs neither qrpc_client.h nor an import library,
   only qrpc_client.dll beside it. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* The name of each function as the DLL of this program's processor exports it. */
#ifdef _WIN64
#define QRPC_NAME(i686, x86_64) x86_64
#else
#define QRPC_NAME(i686, x86_64) i686
#endif

/* All 13 functions are __cdecl, on i686 too. */
typedef void*(__cdecl* alloc_context_fn)(void);
typedef void(__cdecl* free_fn)(void*);
typedef int(__cdecl* set_window_fn)(void*, HWND);
typedef int(__cdecl* set_number_fn)(void*, unsigned int);
typedef int(__cdecl* set_bytes_fn)(void*, const char*, unsigned int);
typedef void*(__cdecl* invoke_fn)(void*, unsigned int);
typedef int(__cdecl* get_code_fn)(void*, unsigned int*);
typedef const char*(__cdecl* get_message_fn)(void*);
typedef const char*(__cdecl* get_data_fn)(void*, unsigned int*);

static HMODULE dll;

/* Returns an invoke number that no other invoke of this process has taken.
   A server still busy with an invoke that timed out holds its section, and
   the same number again fails with code 4, error(183). The numbers stay below
   0x80000000, where those of the C++ wrapper begin. */
static unsigned int next_invoke_number(void) {
  static volatile LONG last = 0;
  return (unsigned int)InterlockedIncrement(&last) & 0x7FFFFFFFu;
}

/* Returns the function of that decorated name; exits with 70 when it is missing. */
static void (*function_named(const char* name))(void) {
  FARPROC address = GetProcAddress(dll, name);
  if (address == NULL) {
    fprintf(stderr, "qrpc_client.dll has no %s\n", name);
    exit(70);
  }
  return (void (*)(void))address;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: getprocaddress-client WINDOW METHOD PARAMS\n");
    return 64;
  }
  dll = LoadLibraryA("qrpc_client.dll");
  if (dll == NULL) return 70;
  alloc_context_fn alloc_context = (alloc_context_fn)function_named(
      QRPC_NAME("?qiv_rpc_alloc_context@@YAPAXXZ", "?qiv_rpc_alloc_context@@YAPEAXXZ"));
  free_fn free_context = (free_fn)function_named(
      QRPC_NAME("?qiv_rpc_free_context@@YAXPAX@Z", "?qiv_rpc_free_context@@YAXPEAX@Z"));
  set_window_fn set_target_window =
      (set_window_fn)function_named(QRPC_NAME("?qiv_rpc_set_target_window@@YAHPAXPAUHWND__@@@Z",
                                              "?qiv_rpc_set_target_window@@YAHPEAXPEAUHWND__@@@Z"));
  set_number_fn set_timeout = (set_number_fn)function_named(
      QRPC_NAME("?qiv_rpc_set_timeout@@YAHPAXI@Z", "?qiv_rpc_set_timeout@@YAHPEAXI@Z"));
  set_number_fn set_shared_memory_min_size =
      (set_number_fn)function_named(QRPC_NAME("?qiv_rpc_set_shared_memory_min_size@@YAHPAXI@Z",
                                              "?qiv_rpc_set_shared_memory_min_size@@YAHPEAXI@Z"));
  set_bytes_fn set_method = (set_bytes_fn)function_named(
      QRPC_NAME("?qiv_rpc_set_method@@YAHPAXPBDI@Z", "?qiv_rpc_set_method@@YAHPEAXPEBDI@Z"));
  set_bytes_fn set_params = (set_bytes_fn)function_named(
      QRPC_NAME("?qiv_rpc_set_params@@YAHPAXPBDI@Z", "?qiv_rpc_set_params@@YAHPEAXPEBDI@Z"));
  invoke_fn invoke = (invoke_fn)function_named(
      QRPC_NAME("?qiv_rpc_invoke@@YAPAXPAXI@Z", "?qiv_rpc_invoke@@YAPEAXPEAXI@Z"));
  get_code_fn get_invoke_error_code =
      (get_code_fn)function_named(QRPC_NAME("?qiv_rpc_get_invoke_error_code@@YAHPAXPAI@Z",
                                            "?qiv_rpc_get_invoke_error_code@@YAHPEAXPEAI@Z"));
  get_code_fn get_server_error_code =
      (get_code_fn)function_named(QRPC_NAME("?qiv_rpc_get_server_error_code@@YAHPAXPAI@Z",
                                            "?qiv_rpc_get_server_error_code@@YAHPEAXPEAI@Z"));
  get_message_fn get_invoke_error_msg = (get_message_fn)function_named(QRPC_NAME(
      "?qiv_rpc_get_invoke_error_msg@@YAPBDPAX@Z", "?qiv_rpc_get_invoke_error_msg@@YAPEBDPEAX@Z"));
  get_data_fn get_result_data = (get_data_fn)function_named(QRPC_NAME(
      "?qiv_rpc_get_result_data@@YAPBDPAXPAI@Z", "?qiv_rpc_get_result_data@@YAPEBDPEAXPEAI@Z"));
  free_fn free_invoke_result = (free_fn)function_named(
      QRPC_NAME("?qiv_rpc_free_invoke_result@@YAXPAX@Z", "?qiv_rpc_free_invoke_result@@YAXPEAX@Z"));

  /* A handle has 32 significant bits, sign-extended in a 64-bit process. */
  const uint32_t number = (uint32_t)strtoull(argv[1], NULL, 0);
  HWND window = (HWND)(intptr_t)(int32_t)number;
  const char* method = argv[2];
  const char* params = argv[3];

  void* context = alloc_context();
  if (context == NULL) return 70;
  set_target_window(context, window);
  /* The context keeps the pointers: the bytes must outlive the invoke. */
  set_method(context, method, (unsigned int)strlen(method));
  set_params(context, params, (unsigned int)strlen(params));
  /* The response must fit in the section: 65536 bytes is the default. For
     larger results raise it, and the server's own setting with it (a server of
     qrpc_server.dll: client_min_size), or the server answers 0xFFFFFF01. */
  set_shared_memory_min_size(context, 65536);

  /* Three tries, each waiting twice as long as the one before, for a server
     that is slow or busy. */
  void* result = NULL;
  unsigned int invoke_error = 1;
  unsigned int timeout = 5000;
  for (int tries = 1;; ++tries) {
    set_timeout(context, timeout);
    result = invoke(context, next_invoke_number());
    if (result == NULL) break;
    get_invoke_error_code(result, &invoke_error);
    if (invoke_error != 2 || tries == 3) break;
    free_invoke_result(result);
    timeout *= 2;
  }
  free_context(context);
  if (result == NULL) return 70;

  unsigned int server_error = 1;
  get_server_error_code(result, &server_error);
  int status = 0;
  if (invoke_error != 0) {
    fprintf(stderr, "invoke failed (%u): %s\n", invoke_error, get_invoke_error_msg(result));
    status = 1;
  } else if (server_error != 0) {
    fprintf(stderr, "server error %u\n", server_error);
    status = 2;
  } else {
    unsigned int size = 0;
    const char* data = get_result_data(result, &size);
    printf("%.*s\n", (int)size, data != NULL ? data : "");
  }
  free_invoke_result(result);
  return status;
}
