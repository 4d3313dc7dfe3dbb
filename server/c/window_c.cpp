// The window functions of qrpc_server_c.h over window_server, which they own
// together with the thread that made it.
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "server_c.h"

struct qrpc_server_window {
  qrpc_server_window(qrpc::server::method_table methods, qrpc::server::window_options opts)
      : server(std::move(methods), std::move(opts)) {}

  qrpc::server::window_server server;
  // The only thread that may run or destroy the window.
  const DWORD thread = GetCurrentThreadId();
  // True while run() runs, on the window's thread.
  bool running = false;
};

extern "C" {

int QRPC_SERVER_CALL qrpc_server_window_create(const qrpc_server_methods* methods,
                                               const wchar_t* class_name,
                                               const qrpc_server_window_options* options,
                                               qrpc_server_window** out) {
  if (methods == nullptr) return QRPC_SERVER_E_NULL_HANDLE;
  qrpc::server::window_options opts;
  if (out == nullptr ||
      !qrpc::server::c_options(options != nullptr ? &options->invoke : nullptr, opts.invoke)) {
    return QRPC_SERVER_E_BAD_ARGUMENT;
  }
  try {
    if (class_name != nullptr) opts.class_name = class_name;
    if (options != nullptr && options->title != nullptr) opts.title = options->title;
    opts.allow_lower_integrity_callers =
        options != nullptr && options->allow_lower_integrity_callers != 0;
    *out = new qrpc_server_window(methods->table, std::move(opts));
    return QRPC_SERVER_OK;
  } catch (const std::system_error& e) {
    // Set last: the window's tear-down made calls of its own.
    SetLastError(static_cast<DWORD>(e.code().value()));
    return QRPC_SERVER_E_WINDOW;
  } catch (const std::bad_alloc&) {
    return QRPC_SERVER_E_NO_MEMORY;
  }
}

HWND QRPC_SERVER_CALL qrpc_server_window_hwnd(const qrpc_server_window* window) {
  return window != nullptr ? window->server.hwnd() : nullptr;
}

int QRPC_SERVER_CALL qrpc_server_window_run(qrpc_server_window* window) {
  if (window == nullptr) return QRPC_SERVER_E_NULL_HANDLE;
  if (window->thread != GetCurrentThreadId()) return QRPC_SERVER_E_WRONG_THREAD;
  if (window->running) return QRPC_SERVER_E_RUNNING;
  window->running = true;
  bool stopped = false;
  try {
    stopped = window->server.run();
  } catch (...) {
    // From a procedure of another of the thread's windows, through the
    // dispatch: it must not cross into the C caller.
  }
  window->running = false;
  return stopped ? QRPC_SERVER_OK : QRPC_SERVER_E_ENDED;
}

int QRPC_SERVER_CALL qrpc_server_window_stop(qrpc_server_window* window) {
  if (window == nullptr) return QRPC_SERVER_E_NULL_HANDLE;
  window->server.stop();
  return QRPC_SERVER_OK;
}

int QRPC_SERVER_CALL qrpc_server_window_destroy(qrpc_server_window* window) {
  if (window == nullptr) return QRPC_SERVER_E_NULL_HANDLE;
  if (window->thread != GetCurrentThreadId()) return QRPC_SERVER_E_WRONG_THREAD;
  if (window->running) return QRPC_SERVER_E_RUNNING;
  delete window;
  return QRPC_SERVER_OK;
}

}  // extern "C"
