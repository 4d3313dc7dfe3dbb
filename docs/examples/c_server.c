/* A minimal C server on qrpc_server.dll: a message-only window of class
 * "qrpc-example-c-server" with the methods "echo" (the params, viewed), "reverse"
 * (the params backwards, copied) and "quit". Prints its window handle, then
 * serves until quit; with --version, prints the version and the settings
 * fingerprint of its qrpc_server.dll instead. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qrpc_server_c.h"

static qrpc_server_window* window;

static void QRPC_SERVER_CALL echo(void* user, const char* method, unsigned int method_size,
                                  const unsigned char* params, unsigned int params_size,
                                  qrpc_server_reply* reply) {
  (void)user, (void)method, (void)method_size;
  /* The params last until the response is written, so a view of them will do. */
  qrpc_server_reply_view_result(reply, params, params_size);
}

static void QRPC_SERVER_CALL reverse(void* user, const char* method, unsigned int method_size,
                                     const unsigned char* params, unsigned int params_size,
                                     qrpc_server_reply* reply) {
  unsigned char* backwards = malloc(params_size + 1);
  unsigned int i;
  (void)user, (void)method, (void)method_size;
  for (i = 0; backwards != NULL && i < params_size; ++i) backwards[i] = params[params_size - 1 - i];
  /* Copied, as backwards is freed before the response is written. Memory that
   * runs out is answered as the library answers it. */
  if (backwards == NULL || qrpc_server_reply_set_result(reply, backwards, params_size) != 0) {
    qrpc_server_reply_set_error(reply, QRPC_SERVER_HANDLER_FAILED);
  }
  free(backwards);
}

static void QRPC_SERVER_CALL quit(void* user, const char* method, unsigned int method_size,
                                  const unsigned char* params, unsigned int params_size,
                                  qrpc_server_reply* reply) {
  (void)user, (void)method, (void)method_size, (void)params, (void)params_size, (void)reply;
  qrpc_server_window_stop(window);
}

int main(int argc, char** argv) {
  qrpc_server_methods* methods = NULL;
  int status;
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    /* A client and a server talk only when their fingerprints are the same. */
    printf("c_server %s\nsettings fingerprint %s\n", qrpc_server_version(),
           qrpc_server_settings_fingerprint());
    return 0;
  }
  status = qrpc_server_methods_new(&methods);
  if (status == QRPC_SERVER_OK) status = qrpc_server_methods_add(methods, "echo", 4, echo, NULL);
  if (status == QRPC_SERVER_OK)
    status = qrpc_server_methods_add(methods, "reverse", 7, reverse, NULL);
  if (status == QRPC_SERVER_OK) status = qrpc_server_methods_add(methods, "quit", 4, quit, NULL);
  if (status == QRPC_SERVER_OK) {
    /* No options: a result is sent only when its response fits in the request
     * frame or in 65536 bytes, else the client gets 0xFFFFFF01, whatever its
     * own minimum section size. For larger results, options.invoke.client_min_size
     * is the smallest minimum size of the clients. */
    status = qrpc_server_window_create(methods, L"qrpc-example-c-server", NULL, &window);
  }
  qrpc_server_methods_free(methods);
  if (status != QRPC_SERVER_OK) {
    fprintf(stderr, "%s\n", qrpc_server_error_text(status));
    return 1;
  }
  /* A handle has 32 significant bits, which clients of either bitness take. */
  printf("%lu\n", (unsigned long)(size_t)qrpc_server_window_hwnd(window));
  fflush(stdout);
  status = qrpc_server_window_run(window);
  qrpc_server_window_destroy(window);
  return status == QRPC_SERVER_OK ? 0 : 1;
}
