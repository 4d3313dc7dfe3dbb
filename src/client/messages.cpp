/*
 * Turns a failure of an invoke into the two things its caller sees: a coarse invoke code and a
 * text that tells apart failures sharing that code. The exchange passes the same first number to
 * both functions, and what that number means depends on the failure.
 */
#include "client/messages.h"

#include "codec/decimal.h"
#include "win32/win32.h"

namespace qrpc {
namespace {

// Returns text as a message.
message_text text_of(const char* text) {
  message_text message;
  message.append(text);
  return message;
}

// Returns text followed by " error(N)", N the system error number error.
message_text with_error(const char* text, std::uint32_t error) {
  message_text message = text_of(text);
  message.append(" error(");
  append_decimal(message, error);
  message.push_back(')');
  return message;
}

}  // namespace

// Reads error for send_message alone. For rsp_body_size the exchange passes a body size here,
// which must not be compared with system error numbers.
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
      // Both outcomes get the same message text, so there only the number in error(N) separates a
      // timeout from another failed send.
      return error == ERROR_TIMEOUT ? invoke_code::send_timed_out : invoke_code::send_failed;
  }
  // Not reached: the switch names every failure, but -Wreturn-type wants a return.
  return invoke_code::rejected;
}

// For the failures of system calls a is the system error number and b is unused. For rsp_body_size
// a is the body size that the response states and b the section's size; the remaining failures use
// neither.
message_text failure_message(failure f, std::uint32_t a, std::uint32_t b) {
  switch (f) {
    case failure::invalid_window:
      return text_of("Invalid window handle.");
    case failure::method_empty:
      return text_of("method is empty.");
    case failure::params_not_set:
      return text_of("params is not set.");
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
      return text_of("rsp_magic_data check fail.");
    // With a = 5000 and b = 4096 the text ends in "rsp_body_data_size(5000)
    // shared_memory_size(4096)".
    case failure::rsp_body_size: {
      message_text message = text_of("Invalid rsp_body_data_size. rsp_body_data_size(");
      append_decimal(message, a);
      message.append(") shared_memory_size(");
      append_decimal(message, b);
      message.push_back(')');
      return message;
    }
    case failure::md5_check:
      return text_of("MD5 check fail.");
    case failure::decode_tlv:
      return text_of("Decode response TLV fail.");
    case failure::error_code_tag:
      return text_of("Response TLV error_code tag not found.");
  }
  // Not reached: the switch names every failure, but -Wreturn-type wants a return.
  return message_text();
}

}  // namespace qrpc
