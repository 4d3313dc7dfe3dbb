// The invoke error codes and their fixed English messages, built in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/fixed_text.h"

namespace qrpc {

// The invoke error codes that the caller reads.
enum class invoke_code : std::uint32_t {
  ok = 0,
  rejected = 1,  // a bad argument, or a response that failed its checks
  send_timed_out = 2,
  no_server_process = 3,
  create_mapping_failed = 4,
  map_view_failed = 5,
  send_failed = 6,
  // Not an invoke error code: memory ran out, and the invoke gives no result.
  out_of_memory = 0xFFFFFFFF,
};

// Every way an invoke can fail, in the order of the exchange's steps.
enum class failure {
  invalid_window,
  method_empty,
  params_not_set,
  server_process,
  create_mapping,
  map_step1,
  map_step2,
  map_step3,
  send_message,
  rsp_magic,
  rsp_body_size,
  md5_check,
  decode_tlv,
  error_code_tag,
};

// Returns the invoke error code of f; error is the system error number of a
// failed send, which tells a timeout (2) from other failures (6).
invoke_code failure_code(failure f, std::uint32_t error);

// The longest message: that of rsp_body_size, with two numbers of ten digits.
constexpr std::size_t longest_message = 89;

// A failure message, in room of its own.
using message_text = fixed_text<char, longest_message>;

// Returns the message of f. a is the system error number, or the response's
// body size for rsp_body_size, whose b is the section size. Allocates nothing.
message_text failure_message(failure f, std::uint32_t a, std::uint32_t b);

}  // namespace qrpc
