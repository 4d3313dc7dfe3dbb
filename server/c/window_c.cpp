// The window functions of qrpc_server_c.h over window_server, which they own
// together with the thread that made it.
#include <string>
#include <utility>

#include "server_c.h"

struct qrpc_server_window {
  qrpc_server_window(qrpc::server::method_table methods, qrpc::server::window_options opts)
      : server(std::move(methods), std::move(opts)) {}

  // True while the window is in use on its thread, where freeing it would
  // leave a caller writing into it: while its loop runs, or while one of its
  // procedures answers an invoke (a handler called from any loop, the
  // application's own or another window's).
  bool in_use() const { return loop_running || server.answering(); }

  qrpc::server::handle_tag<qrpc::server::handle_kind::window> tag;
  qrpc::server::window_server server;
  // The only thread that may run or destroy the window.
  const DWORD thread = GetCurrentThreadId();
  // True while run() runs, on the window's thread.
  bool loop_running = false;
};

extern "C" {

int QRPC_SERVER_CALL qrpc_server_window_create(const qrpc_server_methods* methods,
                                               const wchar_t* class_name,
                                               const qrpc_server_window_options* options,
                                               qrpc_server_window** out) {
  if (const int refused = qrpc::server::handle_check(methods)) return refused;
  qrpc::server::window_options opts;
  if (out == nullptr ||
      !qrpc::server::c_options(options != nullptr ? &options->invoke : nullptr, opts.invoke)) {
    return QRPC_SERVER_E_BAD_ARGUMENT;
  }
  return qrpc::server::guarded(QRPC_SERVER_E_WINDOW, [&] {
    if (class_name != nullptr) opts.class_name = class_name;
    if (options != nullptr && options->title != nullptr) opts.title = options->title;
    opts.allow_lower_integrity_callers =
        options != nullptr && options->allow_lower_integrity_callers != 0;
    *out = new qrpc_server_window(methods->table, std::move(opts));
    return QRPC_SERVER_OK;
  });
}

HWND QRPC_SERVER_CALL qrpc_server_window_hwnd(const qrpc_server_window* window) {
  return qrpc::server::handle_check(window) == QRPC_SERVER_OK ? window->server.hwnd() : nullptr;
}

int QRPC_SERVER_CALL qrpc_server_window_run(qrpc_server_window* window) {
  if (const int refused = qrpc::server::handle_check(window)) return refused;
  if (window->thread != GetCurrentThreadId()) return QRPC_SERVER_E_WRONG_THREAD;
  if (window->loop_running) return QRPC_SERVER_E_RUNNING;
  window->loop_running = true;
  // What the loop throws comes from its wait, or from a procedure of another
  // of the thread's windows through the dispatch.
  const int code = qrpc::server::guarded(QRPC_SERVER_E_ENDED, [&] {
    return window->server.run() ? QRPC_SERVER_OK : QRPC_SERVER_E_ENDED;
  });
  window->loop_running = false;
  return code;
}

int QRPC_SERVER_CALL qrpc_server_window_stop(qrpc_server_window* window) {
  if (const int refused = qrpc::server::handle_check(window)) return refused;
  window->server.stop();
  return QRPC_SERVER_OK;
}

int QRPC_SERVER_CALL qrpc_server_window_destroy(qrpc_server_window* window) {
  if (const int refused = qrpc::server::handle_check(window)) return refused;
  if (window->thread != GetCurrentThreadId()) return QRPC_SERVER_E_WRONG_THREAD;
  if (window->in_use()) return QRPC_SERVER_E_RUNNING;
  delete window;
  return QRPC_SERVER_OK;
}

}  // extern "C"
