// qrpc-call: one invoke from the command line, through qrpc_client.dll.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "client_api.h"
#include "server_codes.h"
#include "utf.h"
#include "version.h"
#include "window_number.h"

namespace {

using qrpc_call::options;
using qrpc_tools::to_utf16;
using qrpc_tools::to_utf8;

// Writes text to standard error as it is.
void print_error(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The line after a usage problem: the usage itself would bury the problem.
const char* const help_hint = "Run qrpc-call --help for usage.\n";

// Reports a usage problem in one line, then how to get the usage; returns
// the bad-usage status.
int bad_usage(const std::string& problem) {
  print_error("qrpc-call: " + problem + "\n" + help_hint);
  return qrpc_call::exit_usage;
}

// Reports a failure of this program (not of the invoke); returns its status.
int internal_failure(const std::string& problem) {
  print_error("qrpc-call: " + problem + "\n");
  return qrpc_call::exit_internal;
}

// The failure of params that do not fit in this process's memory.
const char* const params_out_of_memory = "out of memory for the params";

// Reads the file at path into params, its size checked before a byte is read.
qrpc_call::read_outcome read_params_file(const std::string& path,
                                         std::vector<unsigned char>& params) {
  std::FILE* file = _wfopen(to_utf16(path).c_str(), L"rb");
  if (file == nullptr) return qrpc_call::read_outcome::failed;
  // -1 for a file without a length, such as a pipe, whose read stops at the limit.
  const long long size = _filelengthi64(_fileno(file));
  const qrpc_call::read_outcome outcome =
      size > static_cast<long long>(qrpc_call::max_invoke_bytes)
          ? qrpc_call::read_outcome::too_long
          : qrpc_call::read_params(file, params, qrpc_call::max_invoke_bytes);
  std::fclose(file);
  return outcome;
}

// Returns what standard input is. NUL is a character device like a console,
// but without console modes.
qrpc_call::input_kind standard_input_kind() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return GetFileType(input) == FILE_TYPE_CHAR && GetConsoleMode(input, &mode) != 0
             ? qrpc_call::input_kind::console
             : qrpc_call::input_kind::other;
}

// Returns the window that the class and/or title of opts name, message-only
// windows first; null when there is none.
HWND find_window(const options& opts) {
  const std::wstring class_name = to_utf16(opts.class_name);
  const std::wstring title = to_utf16(opts.title);
  const wchar_t* class_arg = opts.has_class ? class_name.c_str() : nullptr;
  const wchar_t* title_arg = opts.has_title ? title.c_str() : nullptr;
  const HWND message_only = FindWindowExW(HWND_MESSAGE, nullptr, class_arg, title_arg);
  if (message_only != nullptr) return message_only;
  return FindWindowExW(nullptr, nullptr, class_arg, title_arg);
}

// Describes the window that opts looks for, for the error when there is none.
std::string window_description(const options& opts) {
  std::string out = "no window";
  if (opts.has_class) out += " of class \"" + opts.class_name + "\"";
  if (opts.has_class && opts.has_title) out += " and";
  if (opts.has_title) out += " with title \"" + opts.title + "\"";
  return out;
}

// Prints the result as opts asks (text, hex dump or file); false with error
// when the file cannot be written.
bool put_result(const options& opts, const char* data, unsigned int size, std::string& error) {
  if (!opts.out_path.empty()) {
    std::FILE* file = _wfopen(to_utf16(opts.out_path).c_str(), L"wb");
    const bool written = file != nullptr && std::fwrite(data, 1, size, file) == size;
    if (file != nullptr && std::fclose(file) != 0) error = "cannot write " + opts.out_path;
    if (!written) error = "cannot write " + opts.out_path;
    if (!error.empty()) return false;
    print_error("result: " + std::to_string(size) + " bytes written to " + opts.out_path + "\n");
    return true;
  }
  std::string text;
  if (opts.hex) {
    text = qrpc_call::hex_dump(reinterpret_cast<const unsigned char*>(data), size);
  } else {
    text.assign(data == nullptr ? "" : data, size);
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return true;
}

// Runs the invoke that opts describes against window and reports it; returns
// the exit status.
int run_invoke(const options& opts, HWND window, const std::vector<unsigned char>& params) {
  qrpc_tools::client_api api;
  std::string error;
  if (!qrpc_tools::load_client_api(api, error)) return internal_failure(error);

  void* context = api.alloc_context();
  if (context == nullptr) return internal_failure("out of memory");
  api.set_target_window(context, window);
  // Both sizes fit in 32 bits: parse_arguments and read_params refuse longer ones.
  api.set_method(context, opts.method.data(), static_cast<unsigned int>(opts.method.size()));
  // The client wants a pointer even for no bytes.
  const char* params_data = params.empty() ? "" : reinterpret_cast<const char*>(params.data());
  api.set_params(context, params_data, static_cast<unsigned int>(params.size()));
  if (opts.has_timeout) api.set_timeout(context, opts.timeout);
  if (opts.has_min_size) api.set_shared_memory_min_size(context, opts.min_size);

  void* result = api.invoke(context, opts.invoke_number);
  api.free_context(context);
  if (result == nullptr) return internal_failure("out of memory");

  unsigned int invoke_code = 1;
  unsigned int server_code = 1;
  api.get_invoke_error_code(result, &invoke_code);
  api.get_server_error_code(result, &server_code);
  const std::string message = api.get_invoke_error_msg(result);
  std::string report = "invoke error code: " + std::to_string(invoke_code) +
                       "\nserver error code: " + qrpc_tools::server_code_text(server_code) + "\n";
  if (!message.empty()) report += "message: " + message + "\n";
  print_error(report);

  int status = qrpc_call::exit_success;
  if (invoke_code != 0) {
    status = qrpc_call::exit_invoke_failed;
  } else if (server_code != 0) {
    status = qrpc_call::exit_server_error;
  } else {
    unsigned int size = 0;
    const char* data = api.get_result_data(result, &size);
    if (!put_result(opts, data, size, error)) status = internal_failure(error);
  }
  api.free_invoke_result(result);
  return status;
}

}  // namespace

// Parses the command line, finds the window, gathers the params and invokes.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(to_utf8(argv[i]));
  options opts;
  std::string error;
  switch (qrpc_call::parse_arguments(args, opts, error)) {
    case qrpc_call::parse_outcome::help:
      std::fputs(qrpc_call::usage().c_str(), stdout);
      return qrpc_call::exit_success;
    case qrpc_call::parse_outcome::version:
      std::fputs(qrpc_tools::version_text("qrpc-call").c_str(), stdout);
      return qrpc_call::exit_success;
    case qrpc_call::parse_outcome::bad_usage:
      return bad_usage(error);
    case qrpc_call::parse_outcome::run:
      break;
  }

  HWND window = qrpc_tools::window_from_number(opts.hwnd);
  if (window == nullptr) {
    window = find_window(opts);
    if (window == nullptr) return bad_usage(window_description(opts));
  }

  std::vector<unsigned char> params = opts.params;
  if (opts.source == qrpc_call::params_source::file) {
    switch (read_params_file(opts.params_file, params)) {
      case qrpc_call::read_outcome::failed:
        return bad_usage("--params-file: cannot read " + opts.params_file);
      case qrpc_call::read_outcome::too_long:
        return bad_usage(qrpc_call::too_long("--params-file: " + opts.params_file));
      case qrpc_call::read_outcome::out_of_memory:
        return internal_failure(params_out_of_memory);
      case qrpc_call::read_outcome::read:
        break;
    }
  } else if (qrpc_call::reads_standard_input(opts.source, standard_input_kind())) {
    switch (qrpc_call::read_params(stdin, params, qrpc_call::max_invoke_bytes)) {
      case qrpc_call::read_outcome::failed:
        return internal_failure("cannot read standard input");
      case qrpc_call::read_outcome::too_long:
        return bad_usage(qrpc_call::too_long("standard input"));
      case qrpc_call::read_outcome::out_of_memory:
        return internal_failure(params_out_of_memory);
      case qrpc_call::read_outcome::read:
        break;
    }
  }

  return run_invoke(opts, window, params);
}
