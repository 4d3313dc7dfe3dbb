#include "client/exchange.h"

#include <utility>

#include "client/messages.h"
#include "protocol/invoke_message.h"
#include "protocol/naming.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "win32/owners.h"

namespace qrpc {
namespace {

// Stores the message of f in out and returns its invoke error code.
invoke_code fail(response_part& out, failure f, std::uint32_t a = 0, std::uint32_t b = 0) {
  out.invoke_error_msg = failure_message(f, a, b);
  return failure_code(f, a);
}

// Maps the first length bytes of section with the given access.
unique_view map_view(const unique_handle& section, DWORD access, std::uint32_t length) {
  return unique_view(MapViewOfFile(section.get(), access, 0, 0, length));
}

// Returns ok for a response check that passed; otherwise stores the message
// of its failure and returns its code.
invoke_code fail_check(response_part& out, response_check check, const response_reader& reader,
                       std::uint32_t section_size) {
  switch (check) {
    case response_check::ok:
      return invoke_code::ok;
    case response_check::bad_magic:
      return fail(out, failure::rsp_magic);
    case response_check::bad_size:
      return fail(out, failure::rsp_body_size, reader.body_size(), section_size);
    case response_check::bad_digest:
      return fail(out, failure::md5_check);
    case response_check::bad_stream:
      return fail(out, failure::decode_tlv);
    case response_check::no_error_code:
      return fail(out, failure::error_code_tag);
  }
  // Not reached: the switch names every check, but -Wreturn-type wants a return.
  return fail(out, failure::rsp_magic);
}

// The numbers of one invoke that the three phases share.
struct invoke_state {
  DWORD client_pid = 0;
  std::uint32_t invoke_number = 0;
  invoke_key_bytes key{};
  std::uint32_t section_size = 0;
  unique_handle section;
};

// Creates the section of the invoke, of frame_size bytes or the minimum size,
// and writes the request frame of method and params into it through a view
// of exactly frame_size bytes. Returns ok, or the code of the failure.
invoke_code write_request_phase(const invoke_settings& settings, std::string_view method,
                                DWORD server_pid, std::uint32_t frame_size, invoke_state& state,
                                response_part& out) {
  state.section_size = frame_size < settings.min_size ? settings.min_size : frame_size;
  const section_name_text name =
      make_section_name(state.client_pid, server_pid, state.invoke_number);
  state.section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         state.section_size,
                                         reinterpret_cast<LPCWSTR>(name.c_str())));
  if (!state.section) return fail(out, failure::create_mapping, GetLastError());
  // Someone else made a section of this name: it may be read or forged by
  // its maker, or hold a late answer to an earlier invoke with this number.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    state.section.reset();
    return fail(out, failure::create_mapping, ERROR_ALREADY_EXISTS);
  }

  const unique_view view = map_view(state.section, FILE_MAP_WRITE, frame_size);
  if (!view) return fail(out, failure::map_step1, GetLastError());
  const byte_span method_bytes = {reinterpret_cast<const unsigned char*>(method.data()),
                                  static_cast<std::uint32_t>(method.size())};
  const byte_span params = {reinterpret_cast<const unsigned char*>(settings.params),
                            settings.params_size};
  write_request(state.key, method_bytes, params, view.get());
  return invoke_code::ok;
}

// Sends the invoke message and waits for the server as settings say.
// Returns ok, or the code of the failure.
invoke_code send_phase(const invoke_settings& settings, const invoke_state& state,
                       response_part& out) {
  const WPARAM wparam = static_cast<WPARAM>(state.client_pid);
  const LPARAM lparam = static_cast<LPARAM>(state.invoke_number);
  if (settings.timeout == 0) {
    // A failed send shows up when the response is read: the section still
    // holds the request.
    SendMessageW(settings.target_window, rpc_invoke_message, wparam, lparam);
    return invoke_code::ok;
  }
  DWORD_PTR reply = 0;
  if (SendMessageTimeoutW(settings.target_window, rpc_invoke_message, wparam, lparam, 0,
                          settings.timeout, &reply) == 0) {
    return fail(out, failure::send_message, GetLastError());
  }
  return invoke_code::ok;
}

// Reads and checks the response's header through a view of the header
// alone, released before this returns. Returns ok, or the code of the failure.
invoke_code read_header_step(const invoke_state& state, response_reader& reader,
                             response_part& out) {
  const unique_view view = map_view(state.section, FILE_MAP_READ, frame_header_size);
  if (!view) return fail(out, failure::map_step2, GetLastError());
  return fail_check(out, reader.read_header(view.get()), reader, state.section_size);
}

// Copies the response's body into response, allocated beforehand, through a
// view of the header and body, and checks it. Returns ok, or the code of the
// failure.
invoke_code read_frame_step(const invoke_state& state, response_reader& reader,
                            received_response& response, response_part& out) {
  response_check check;
  {
    const unique_view view =
        map_view(state.section, FILE_MAP_READ, reader.body_size() + frame_header_size);
    if (!view) return fail(out, failure::map_step3, GetLastError());
    check = reader.read_body(view.get(), response);
  }
  return fail_check(out, check, reader, state.section_size);
}

// Reads the response through a view of its header and then one of its
// header and body, one view at a time, and checks it. On success sets the
// server error code and hands out's body the response's copy, which the
// result data points into. Returns ok, or the code of the failure.
invoke_code read_response_phase(const invoke_state& state, response_part& out) {
  response_reader reader(state.key, state.section_size);
  invoke_code code = read_header_step(state, reader, out);
  if (code != invoke_code::ok) return code;
  received_response response;
  // Before the frame's view is mapped: running out of memory here costs no
  // system call.
  if (!reader.allocate_body(response)) return invoke_code::out_of_memory;
  code = read_frame_step(state, reader, response, out);
  if (code != invoke_code::ok) return code;
  out.server_error_code = response.error_code;
  out.body = std::move(response.body);
  out.result_data = response.result;
  return invoke_code::ok;
}

// Runs the invoke: the argument checks, the server's process, then the three
// phases.
invoke_code run_invoke(const invoke_settings& settings, std::string_view method,
                       std::uint32_t invoke_number, response_part& out) {
  if (settings.target_window == nullptr) return fail(out, failure::invalid_window);
  if (method.empty()) return fail(out, failure::method_empty);
  if (settings.params == nullptr) return fail(out, failure::params_not_set);

  DWORD server_pid = 0;
  GetWindowThreadProcessId(settings.target_window, &server_pid);
  if (server_pid == 0) return fail(out, failure::server_process, GetLastError());

  invoke_state state;
  state.client_pid = GetCurrentProcessId();
  state.invoke_number = invoke_number;

  // A frame's length is a 32-bit number; a longer request cannot be held,
  // which is as good as memory running out.
  const std::uint64_t frame_size =
      request_frame_size(static_cast<std::uint32_t>(method.size()), settings.params_size);
  if (frame_size > UINT32_MAX || method.size() > UINT32_MAX) return invoke_code::out_of_memory;
  state.key = invoke_key(state.client_pid, invoke_number);

  invoke_code code = write_request_phase(settings, method, server_pid,
                                         static_cast<std::uint32_t>(frame_size), state, out);
  if (code == invoke_code::ok) code = send_phase(settings, state, out);
  if (code == invoke_code::ok) code = read_response_phase(state, out);
  return code;
}

}  // namespace

std::uint32_t rpc_exchange(const invoke_settings& settings, std::string_view method,
                           std::uint32_t invoke_number, response_part& out) {
  return static_cast<std::uint32_t>(run_invoke(settings, method, invoke_number, out));
}

}  // namespace qrpc
