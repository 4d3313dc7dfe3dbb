// What a program does with qrpc_client.h and qrpc_server.h: every function of
// the client and each part of the server helper. The public header checks
// include it after both headers, in each of their orders.

// Makes one invoke with every setter, reads every part of its result and
// frees both.
int use_client(HWND window) {
  void* context = qiv_rpc_alloc_context();
  if (context == nullptr) return -1;
  const char method[] = "echo";
  qiv_rpc_set_target_window(context, window);
  qiv_rpc_set_timeout(context, 1000);
  qiv_rpc_set_shared_memory_min_size(context, 4096);
  qiv_rpc_set_method(context, method, sizeof method - 1);
  qiv_rpc_set_params(context, method, 0);
  void* result = qiv_rpc_invoke(context, 1);
  qiv_rpc_free_context(context);
  unsigned int invoke_error = 0;
  unsigned int server_error = 0;
  unsigned int size = 0;
  qiv_rpc_get_invoke_error_code(result, &invoke_error);
  qiv_rpc_get_server_error_code(result, &server_error);
  const char* data = qiv_rpc_get_result_data(result, &size);
  const char* message = qiv_rpc_get_invoke_error_msg(result);
  qiv_rpc_free_invoke_result(result);
  return data != nullptr && message != nullptr ? static_cast<int>(invoke_error + server_error) : 0;
}

// A method that answers with its params reversed and their first byte as the
// error code.
qrpc::server::reply reversed(const qrpc::server::request& r) {
  qrpc::server::reply answer;
  const qrpc::server::bytes_view params = r.params;
  answer.error_code = params.empty() ? 0 : params[0];
  answer.has_result = !r.method.empty() && params.data() != nullptr;
  answer.result.assign(params.rbegin(), params.rend());
  const qrpc::server::bytes copy = params;
  answer.result.insert(answer.result.end(), copy.begin(), copy.end());
  return answer;
}

// A method that answers with its params, viewed rather than copied, and the
// method's bytes when the params are empty.
qrpc::server::reply viewed(const qrpc::server::request& r) {
  if (!r.params.empty()) return qrpc::server::reply::viewing(r.params);
  qrpc::server::reply answer;
  answer.result_view = qrpc::server::bytes_view(
      reinterpret_cast<const unsigned char*>(r.method.data()), r.method.size());
  return answer;
}

// A window procedure of one's own that answers invokes.
LRESULT CALLBACK serving_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != qrpc::server::invoke_message)
    return DefWindowProcW(window, message, wparam, lparam);
  qrpc::server::options opts;
  opts.client_min_size = 4096;
  return qrpc::server::handle_invoke(wparam, lparam, &reversed, opts) ? 1 : 0;
}

// A window procedure of one's own that keeps the requests' copy between
// invokes and gives it back when asked to.
LRESULT CALLBACK buffered_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  static qrpc::server::request_buffer requests;
  if (message == WM_USER) {
    requests.release();
    return static_cast<LRESULT>(requests.kept());
  }
  if (message != qrpc::server::invoke_message)
    return DefWindowProcW(window, message, wparam, lparam);
  return qrpc::server::handle_invoke(wparam, lparam, &viewed, requests) ? 1 : 0;
}

// Serves a table of methods on a window_server until it stops.
bool serve() {
  qrpc::server::method_table methods;
  methods["reversed"] = &reversed;
  methods["viewed"] = &viewed;
  const qrpc::server::request r;
  if (qrpc::server::dispatch(methods, r).error_code != qrpc::server::error_unknown_method) {
    return false;
  }
  qrpc::server::window_options options;
  options.class_name = L"qrpc-header-check";
  options.allow_lower_integrity_callers = true;
  qrpc::server::window_server server(methods, options);
  if (server.hwnd() == nullptr || server.kept_request_size() != 0) return false;
  server.stop();
  return server.run();
}
