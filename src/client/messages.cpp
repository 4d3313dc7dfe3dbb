#include "client/messages.h"

#include "codec/decimal.h"
#include "win32/win32.h"

namespace qrpc {
namespace {

// Returns text followed by " error(N)", N the system error number error.
std::string with_error(const char* text, std::uint32_t error) {
  std::string message(text);
  message += " error(";
  append_decimal(message, error);
  message += ')';
  return message;
}

}  // namespace

invoke_code failure_code(failure f, std::uint32_t error) {
  switch (f) {
    case failure::invalid_window:
    case failure::method_empty:
    case failure::params_not_set:
    case failure::rsp_magic:
    case failure::rsp_body_size:
    case failure::md5_check:
    case failure::decode_tlv:
    case failure::error_code_tag:
      return invoke_code::rejected;
    case failure::server_process:
      return invoke_code::no_server_process;
    case failure::create_mapping:
      return invoke_code::create_mapping_failed;
    case failure::map_step1:
    case failure::map_step2:
    case failure::map_step3:
      return invoke_code::map_view_failed;
    case failure::send_message:
      return error == ERROR_TIMEOUT ? invoke_code::send_timed_out : invoke_code::send_failed;
  }
  // Not reached: the switch names every failure, but -Wreturn-type wants a return.
  return invoke_code::rejected;
}

std::string failure_message(failure f, std::uint32_t a, std::uint32_t b) {
  switch (f) {
    case failure::invalid_window:
      return "Invalid window handle.";
    case failure::method_empty:
      return "method is empty.";
    case failure::params_not_set:
      return "params is not set.";
    case failure::server_process:
      return with_error("Failed to get server process ID.", a);
    case failure::create_mapping:
      return with_error("CreateFileMapping fail.", a);
    case failure::map_step1:
      return with_error("MapViewOfFile step 1 fail.", a);
    case failure::map_step2:
      return with_error("MapViewOfFile step 2 fail.", a);
    case failure::map_step3:
      return with_error("MapViewOfFile step 3 fail.", a);
    case failure::send_message:
      return with_error("SendMessageTimeout fail.", a);
    case failure::rsp_magic:
      return "rsp_magic_data check fail.";
    case failure::rsp_body_size: {
      std::string message("Invalid rsp_body_data_size. rsp_body_data_size(");
      append_decimal(message, a);
      message += ") shared_memory_size(";
      append_decimal(message, b);
      message += ')';
      return message;
    }
    case failure::md5_check:
      return "MD5 check fail.";
    case failure::decode_tlv:
      return "Decode response TLV fail.";
    case failure::error_code_tag:
      return "Response TLV error_code tag not found.";
  }
  // Not reached: the switch names every failure, but -Wreturn-type wants a return.
  return std::string();
}

}  // namespace qrpc
