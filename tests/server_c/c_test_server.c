/* The C server of the tests, on qrpc_server.dll alone: no C runtime call, so
 * that the same file builds with MinGW and, with QRPC_TEST_NO_CRT, in the MSVC
 * ABI without any C runtime.
 *   c_test_server --class NAME [--own-window]
 *   c_test_server --version
 * serves on a message-only window of class NAME, titled "qrpc-c-test-server",
 * until its quit method: the DLL's window with its table of methods, or with
 * --own-window a window of its own whose procedure answers through
 * qrpc_server_handle_invoke with a request buffer, dispatching by itself.
 * Its first line of output, once the window answers, is "window HANDLE", the
 * window's handle in decimal. With --version it prints, as the tools do, its
 * name and the DLL's version, then the DLL's settings fingerprint.
 * Exit status 0 when quit stopped it or after --version, 1 when its window
 * could not be made or its loop ended otherwise, 64 for bad usage.
 * Methods: "echo" (the params, viewed), "copy" (the params, copied), "fail"
 * (server error 7, no result), "exhausted" (QRPC_SERVER_HANDLER_FAILED, as a
 * handler whose memory ran out answers), "table" (a static table, viewed),
 * "big" (65536 bytes, too large for a client of the default minimum size),
 * "sleep" (sleeps the params' decimal milliseconds, then echoes), "quit"
 * (answers "bye", stops the window). */
#include <windows.h>

#include "qrpc_server_c.h"

#define USAGE_STATUS 64
#define BIG_SIZE 65536
/* The decimal digits of the largest handle, of 64 bits. */
#define HANDLE_DIGITS 20

static const unsigned char table[] = {'t', 'a', 'b', 'l', 'e', 0, 0xff};
static const unsigned char big[BIG_SIZE] = {0};
static const char bye[] = "bye";
static const wchar_t class_option[] = L"--class";
static const wchar_t own_window_option[] = L"--own-window";
static const wchar_t version_option[] = L"--version";
static const wchar_t title[] = L"qrpc-c-test-server";
static const char announcement[] = "window ";
static const char name_and_space[] = "c_test_server ";
static const char fingerprint_line[] = "\nsettings fingerprint ";
static const char line_end[] = "\n";

/* The DLL's window, or null when the server has a window of its own. */
static qrpc_server_window* window = 0;
/* The request buffer of the window of its own. */
static qrpc_server_buffer* kept = 0;

static void QRPC_SERVER_CALL echo(void* user, const char* method, unsigned int method_size,
                                  const unsigned char* params, unsigned int params_size,
                                  qrpc_server_reply* reply) {
  (void)user;
  (void)method;
  (void)method_size;
  qrpc_server_reply_view_result(reply, params, params_size);
}

static void QRPC_SERVER_CALL copy(void* user, const char* method, unsigned int method_size,
                                  const unsigned char* params, unsigned int params_size,
                                  qrpc_server_reply* reply) {
  (void)user;
  (void)method;
  (void)method_size;
  if (qrpc_server_reply_set_result(reply, params, params_size) != QRPC_SERVER_OK) {
    qrpc_server_reply_set_error(reply, QRPC_SERVER_HANDLER_FAILED);
  }
}

/* The server error codes that "fail" and "exhausted" answer. */
static const unsigned int failed_code = 7;
static const unsigned int exhausted_code = QRPC_SERVER_HANDLER_FAILED;

/* user is the code to answer with, without a result. */
static void QRPC_SERVER_CALL answer_code(void* user, const char* method, unsigned int method_size,
                                         const unsigned char* params, unsigned int params_size,
                                         qrpc_server_reply* reply) {
  (void)method;
  (void)method_size;
  (void)params;
  (void)params_size;
  qrpc_server_reply_set_error(reply, *(const unsigned int*)user);
}

/* Bytes that outlive every invoke, for a viewed result. */
struct view {
  const unsigned char* data;
  unsigned int size;
};
static const struct view table_view = {table, sizeof table};
static const struct view big_view = {big, BIG_SIZE};

/* user is the view to answer with. */
static void QRPC_SERVER_CALL view_static(void* user, const char* method, unsigned int method_size,
                                         const unsigned char* params, unsigned int params_size,
                                         qrpc_server_reply* reply) {
  const struct view* bytes = (const struct view*)user;
  (void)method;
  (void)method_size;
  (void)params;
  (void)params_size;
  qrpc_server_reply_view_result(reply, bytes->data, bytes->size);
}

static void QRPC_SERVER_CALL sleep_then_echo(void* user, const char* method,
                                             unsigned int method_size, const unsigned char* params,
                                             unsigned int params_size, qrpc_server_reply* reply) {
  DWORD ms = 0;
  unsigned int i;
  for (i = 0; i < params_size && params[i] >= '0' && params[i] <= '9' && ms < 60000; ++i) {
    ms = ms * 10 + (DWORD)(params[i] - '0');
  }
  Sleep(ms);
  echo(user, method, method_size, params, params_size, reply);
}

static void QRPC_SERVER_CALL quit(void* user, const char* method, unsigned int method_size,
                                  const unsigned char* params, unsigned int params_size,
                                  qrpc_server_reply* reply) {
  (void)user;
  (void)method;
  (void)method_size;
  (void)params;
  (void)params_size;
  if (window != 0) {
    qrpc_server_window_stop(window);
  } else {
    PostQuitMessage(0);
  }
  qrpc_server_reply_view_result(reply, bye, sizeof bye - 1);
}

struct method {
  const char* name;
  qrpc_server_handler handler;
  void* user;
};
static const struct method methods[] = {
    {"echo", echo, 0},
    {"copy", copy, 0},
    {"fail", answer_code, (void*)&failed_code},
    {"exhausted", answer_code, (void*)&exhausted_code},
    {"table", view_static, (void*)&table_view},
    {"big", view_static, (void*)&big_view},
    {"sleep", sleep_then_echo, 0},
    {"quit", quit, 0},
};
#define METHOD_COUNT (sizeof methods / sizeof methods[0])

/* Returns the length of the NUL-terminated text. */
static unsigned int length(const char* text) {
  unsigned int n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

/* Returns where the option ends in line, when it is there followed by a space,
 * a closing quote (of an option given quoted) or the end; null otherwise. */
static wchar_t* after_option(wchar_t* line, const wchar_t* option) {
  wchar_t* at;
  for (at = line; *at != 0; ++at) {
    unsigned int i = 0;
    while (option[i] != 0 && at[i] == option[i]) ++i;
    if (option[i] == 0 && (at[i] == ' ' || at[i] == '"' || at[i] == 0)) return at + i;
  }
  return 0;
}

/* Returns the class name that follows --class in line, NUL-terminated in place
 * (line is this process's own copy); null when there is none. */
static wchar_t* class_of(wchar_t* line) {
  wchar_t* name = after_option(line, class_option);
  wchar_t* end;
  if (name == 0) return 0;
  while (*name == ' ') ++name;
  for (end = name; *end != 0 && *end != ' '; ++end) {
  }
  if (end == name) return 0;
  *end = 0;
  return name;
}

/* Answers by the method of that name, as the DLL's table would. */
static void QRPC_SERVER_CALL dispatch(void* user, const char* method, unsigned int method_size,
                                      const unsigned char* params, unsigned int params_size,
                                      qrpc_server_reply* reply) {
  unsigned int i;
  (void)user;
  for (i = 0; i < METHOD_COUNT; ++i) {
    unsigned int at = 0;
    if (length(methods[i].name) != method_size) continue;
    while (at < method_size && methods[i].name[at] == method[at]) ++at;
    if (at == method_size) {
      methods[i].handler(methods[i].user, method, method_size, params, params_size, reply);
      return;
    }
  }
  qrpc_server_reply_set_error(reply, QRPC_SERVER_UNKNOWN_METHOD);
}

/* Prints "window HANDLE" and a line end: a caller that started the server
 * waits for this line, and may take the window from it. */
static void announce(HWND hwnd) {
  char line[sizeof announcement - 1 + HANDLE_DIGITS + 1];
  char* const end = line + sizeof line;
  char* at = end;
  UINT_PTR value = (UINT_PTR)hwnd;
  unsigned int i;
  DWORD written = 0;
  *--at = '\n';
  do {
    *--at = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (i = sizeof announcement - 1; i > 0; --i) *--at = announcement[i - 1];
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), at, (DWORD)(end - at), &written, 0);
}

/* Writes the NUL-terminated text to standard output. */
static void print(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length(text), &written, 0);
}

/* Prints the lines of --version, from the DLL's own version and fingerprint. */
static void print_version(void) {
  print(name_and_space);
  print(qrpc_server_version());
  print(fingerprint_line);
  print(qrpc_server_settings_fingerprint());
  print(line_end);
}

static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == QRPC_SERVER_INVOKE_MESSAGE) {
    return qrpc_server_handle_invoke(wparam, lparam, dispatch, 0, 0, kept) == QRPC_SERVER_OK;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

/* Serves from a window of its own of class class_name until quit. */
static int serve_own_window(const wchar_t* class_name) {
  WNDCLASSEXW window_class;
  MSG message;
  HWND made;
  BOOL got;
  window_class.cbSize = sizeof window_class;
  window_class.style = 0;
  window_class.lpfnWndProc = procedure;
  window_class.cbClsExtra = 0;
  window_class.cbWndExtra = 0;
  window_class.hInstance = GetModuleHandleW(0);
  window_class.hIcon = 0;
  window_class.hCursor = 0;
  window_class.hbrBackground = 0;
  window_class.lpszMenuName = 0;
  window_class.lpszClassName = class_name;
  window_class.hIconSm = 0;
  if (qrpc_server_buffer_new(&kept) != QRPC_SERVER_OK) return 1;
  made = RegisterClassExW(&window_class) == 0
             ? 0
             : CreateWindowExW(0, class_name, title, 0, 0, 0, 0, 0, HWND_MESSAGE, 0,
                               window_class.hInstance, 0);
  if (made == 0) {
    qrpc_server_buffer_free(kept);
    return 1;
  }
  while ((got = GetMessageW(&message, 0, 0, 0)) > 0) DispatchMessageW(&message);
  DestroyWindow(made);
  qrpc_server_buffer_free(kept);
  return got == 0 ? 0 : 1;
}

static int serve(void) {
  qrpc_server_methods* table_of_methods = 0;
  qrpc_server_window_options options = {0};
  wchar_t* const line = GetCommandLineW();
  const int own = after_option(line, own_window_option) != 0;
  const wchar_t* class_name = class_of(line);
  unsigned int i;
  int made;
  int status;
  if (after_option(line, version_option) != 0) {
    print_version();
    return 0;
  }
  if (class_name == 0) return USAGE_STATUS;
  if (own) return serve_own_window(class_name);
  if (qrpc_server_methods_new(&table_of_methods) != QRPC_SERVER_OK) return 1;
  for (i = 0; i < METHOD_COUNT; ++i) {
    if (qrpc_server_methods_add(table_of_methods, methods[i].name, length(methods[i].name),
                                methods[i].handler, methods[i].user) != QRPC_SERVER_OK) {
      qrpc_server_methods_free(table_of_methods);
      return 1;
    }
  }
  options.title = title;
  made = qrpc_server_window_create(table_of_methods, class_name, &options, &window);
  qrpc_server_methods_free(table_of_methods);
  if (made != QRPC_SERVER_OK) return 1;
  announce(qrpc_server_window_hwnd(window));
  status = qrpc_server_window_run(window) == QRPC_SERVER_OK ? 0 : 1;
  qrpc_server_window_destroy(window);
  return status;
}

#ifdef QRPC_TEST_NO_CRT
/* The entry point (lld-link /entry:start): the process ends here. */
void __cdecl start(void) { ExitProcess((UINT)serve()); }
#else
int main(void) { return serve(); }
#endif
