// The window functions of qrpc_server_c.h over window_server, which they own
// together with the thread that made it.
#include "server_c.h"
#include "win32/owners.h"

struct qrpc_server_window {
  // A server that answers from methods, with no window until open().
  qrpc_server_window() noexcept
      : server([this](const qrpc::server::request& r) { return methods.answer(r); },
               qrpc::server::options()) {}

  // Copies table, and makes the window of class_name with options' title and
  // callers, answering by invoke. Returns QRPC_SERVER_E_NO_MEMORY, or
  // QRPC_SERVER_E_WINDOW with the failed step's error set last; what it made
  // then goes with the handle.
  int open(const qrpc::server::c_method_table& table, const wchar_t* class_name,
           const qrpc_server_window_options* options, const qrpc::server::options& invoke) {
    if (const int failed = table.copy_into(methods)) return failed;
    server.invoke_ = invoke;
    const char* what = nullptr;
    const DWORD error =
        server.open(class_name, options != nullptr ? options->title : nullptr,
                    options != nullptr && options->allow_lower_integrity_callers != 0, what);
    if (error == 0) return QRPC_SERVER_OK;
    SetLastError(error);
    return QRPC_SERVER_E_WINDOW;
  }

  // True while the window is in use on its thread, where freeing it would
  // leave a caller writing into it: while its loop runs, or while one of its
  // procedures answers an invoke (a handler called from any loop, the
  // application's own or another window's).
  bool in_use() const { return loop_running || server.answering(); }

  qrpc::server::handle_tag<qrpc::server::handle_kind::window> tag;
  // The window's copy of the table; it outlives the server, which answers
  // from it.
  qrpc::server::c_method_table methods;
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
  qrpc::server::options invoke;
  if (out == nullptr ||
      !qrpc::server::c_options(options != nullptr ? &options->invoke : nullptr, invoke)) {
    return QRPC_SERVER_E_BAD_ARGUMENT;
  }
  // Every allocation is checked where it is made, without a throw: a
  // thread's first exception takes memory of its own, and the runtime ends
  // the process when it cannot get it.
  qrpc_server_window* made = nullptr;
  if (const int failed = qrpc::server::make_on_heap(&made)) return failed;
  if (const int failed = made->open(methods->table, class_name, options, invoke)) {
    // Kept across the server's tear-down, whose calls change it.
    const qrpc::last_error_guard keep;
    qrpc::server::free_on_heap(made);
    return failed;
  }
  *out = made;
  return QRPC_SERVER_OK;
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
  qrpc::server::free_on_heap(window);
  return QRPC_SERVER_OK;
}

}  // extern "C"
