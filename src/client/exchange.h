// One invoke: request into a fresh section, one sent message, response checked.
#pragma once

#include <cstdint>
#include <string>

#include "codec/bytes.h"
#include "win32/win32.h"

namespace qrpc {

// The message that asks the server window to answer; wParam is the client's
// process ID, lParam the invoke number.
constexpr UINT rpc_invoke_message = 0x4C9;

// The part of an invoke's result that the exchange fills.
struct response_part {
  std::uint32_t server_error_code = 1;
  std::string invoke_error_msg;
  byte_vector result_data;
};

// Runs one invoke and returns its invoke error code (0 to 6). Writes
// out.invoke_error_msg only on failure, out.server_error_code and
// out.result_data only on success. Memory exhaustion raises std::bad_alloc
// after every handle, view and buffer has been released.
std::uint32_t rpc_exchange(HWND target_window, const std::string& method, const char* params,
                           std::uint32_t params_size, std::uint32_t invoke_number,
                           response_part& out, std::uint32_t min_size, std::uint32_t timeout);

}  // namespace qrpc
