// One invoke: request into a fresh section, one sent message, response checked.
#pragma once

#include <cstdint>
#include <string_view>

#include "client/messages.h"
#include "codec/bytes.h"
#include "protocol/frame.h"
#include "win32/win32.h"

namespace qrpc {

// What an invoke takes from its context.
struct invoke_settings {
  HWND target_window = nullptr;
  const char* params = nullptr;
  std::uint32_t params_size = 0;
  // Milliseconds to wait for the server; 0 waits without limit.
  std::uint32_t timeout = 0;
  // The least size of the section.
  std::uint32_t min_size = 0;
};

// The part of an invoke's result that the exchange fills. result_data points
// into body, the response's private copy, which the result keeps.
struct response_part {
  std::uint32_t server_error_code = 1;
  message_text invoke_error_msg;
  frame_body body;
  byte_span result_data;
};

// Runs one invoke of method with settings and returns its invoke error code
// (0 to 6). Writes out.invoke_error_msg only on failure, out.server_error_code
// and the result data only on success. When memory runs out it returns
// invoke_code::out_of_memory, with every handle, view and buffer released;
// it never throws.
std::uint32_t rpc_exchange(const invoke_settings& settings, std::string_view method,
                           std::uint32_t invoke_number, response_part& out);

}  // namespace qrpc
