#include "client/exchange.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "codec/md5.h"
#include "codec/tlv.h"
#include "protocol/frame.h"
#include "client/messages.h"
#include "protocol/naming.h"
#include "win32/owners.h"

namespace qrpc {
namespace {

constexpr DWORD error_already_exists = 183;

// Stores the message of f in out and returns its invoke error code.
std::uint32_t fail(response_part& out, failure f, std::uint32_t a = 0, std::uint32_t b = 0) {
  out.invoke_error_msg = failure_message(f, a, b);
  return failure_code(f, a);
}

// Maps the first length bytes of section with the given access.
unique_view map_view(const unique_handle& section, DWORD access, std::uint32_t length) {
  return unique_view(MapViewOfFile(section.get(), access, 0, 0, length));
}

}  // namespace

std::uint32_t rpc_exchange(HWND target_window, const std::string& method, const char* params,
                           std::uint32_t params_size, std::uint32_t invoke_number,
                           response_part& out, std::uint32_t min_size, std::uint32_t timeout) {
  if (target_window == nullptr) return fail(out, failure::invalid_window);
  if (method.empty()) return fail(out, failure::method_empty);
  if (params == nullptr) return fail(out, failure::params_not_set);

  DWORD server_pid = 0;
  GetWindowThreadProcessId(target_window, &server_pid);
  if (server_pid == 0) return fail(out, failure::server_process, GetLastError());

  const DWORD client_pid = GetCurrentProcessId();

  // A frame's length is a 32-bit number; a longer request cannot be held.
  const std::uint64_t frame_length =
      std::uint64_t{method.size()} + params_size + 2 * tlv_header_size + frame_header_size;
  if (frame_length > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();

  tlv_list request;
  request.reserve(2);
  request.emplace_back(tlv_tag_method, method.data(), static_cast<std::uint32_t>(method.size()));
  request.emplace_back(tlv_tag_params, params, params_size);
  const byte_vector stream = tlv_encode(request);

  const byte_vector body = frame_body(stream);
  const md5_digest digest = md5(body.data(), body.size());

  const std::uint32_t frame_size = static_cast<std::uint32_t>(frame_length);
  const std::unique_ptr<unsigned char[]> frame(new unsigned char[frame_size]);
  const invoke_key_bytes key = invoke_key(client_pid, invoke_number);
  write_frame(request_magic, digest, body, key, frame.get());

  const std::uint32_t section_size = frame_size < min_size ? min_size : frame_size;

  const std::u16string name = section_name(client_pid, server_pid, invoke_number);

  unique_handle section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           section_size, reinterpret_cast<LPCWSTR>(name.c_str())));
  if (!section) return fail(out, failure::create_mapping, GetLastError());
  // Someone else made a section of this name: it may be read or forged by
  // its maker, or hold a late answer to an earlier invoke with this number.
  if (GetLastError() == error_already_exists) {
    section.reset();
    return fail(out, failure::create_mapping, error_already_exists);
  }

  {
    const unique_view view = map_view(section, FILE_MAP_WRITE, frame_size);
    if (!view) return fail(out, failure::map_step1, GetLastError());
    std::memcpy(view.get(), frame.get(), frame_size);
  }

  const WPARAM wparam = static_cast<WPARAM>(client_pid);
  const LPARAM lparam = static_cast<LPARAM>(invoke_number);
  if (timeout == 0) {
    // A failed send shows up below: the section still holds the request.
    SendMessageW(target_window, rpc_invoke_message, wparam, lparam);
  } else {
    DWORD_PTR reply = 0;
    if (SendMessageTimeoutW(target_window, rpc_invoke_message, wparam, lparam, 0, timeout,
                            &reply) == 0) {
      return fail(out, failure::send_message, GetLastError());
    }
  }

  key_stream keys(key);
  frame_header header;
  {
    const unique_view view = map_view(section, FILE_MAP_READ, frame_header_size);
    if (!view) return fail(out, failure::map_step2, GetLastError());
    if (!read_frame_header(view.get(), response_magic, keys, header)) {
      return fail(out, failure::rsp_magic);
    }
  }

  const std::uint32_t body_size = header.body_size;
  if (!frame_body_fits(body_size, section_size)) {
    return fail(out, failure::rsp_body_size, body_size, section_size);
  }

  const std::unique_ptr<unsigned char[]> checked(new unsigned char[std::size_t{body_size} + 4]);
  {
    const unique_view view = map_view(section, FILE_MAP_READ, body_size + frame_header_size);
    if (!view) return fail(out, failure::map_step3, GetLastError());
    read_frame_body(header, view.get() + frame_header_size, keys, checked.get());
  }

  if (!frame_digest_matches(header, checked.get())) return fail(out, failure::md5_check);

  tlv_list response;
  if (!tlv_decode(checked.get() + 4, body_size, response)) return fail(out, failure::decode_tlv);

  const tlv_item* code = tlv_find(response, tlv_tag_error_code);
  if (code == nullptr || code->value().size() != 4) return fail(out, failure::error_code_tag);
  out.server_error_code = get_u32_be(code->value().data());
  // The list is released right after: its value becomes the result data.
  tlv_item* result = tlv_find(response, tlv_tag_result);
  out.result_data = result != nullptr ? result->take_value() : byte_vector();
  return 0;
}

}  // namespace qrpc
